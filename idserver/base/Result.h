#pragma once

namespace idserver {

// Failures cross components as these small codes (0 = success) plus one log
// line written where the failure was found.
enum Result : int {
    RESULT_OK = 0,
    RESULT_NOT_AUDIO = 1,    // bytes or file are not audio we can read
    RESULT_TOO_SHORT = 2,    // too little audio to identify
    RESULT_TOO_LONG = 3,     // more audio than a request may carry
    RESULT_IO_ERROR = 4,     // file or store could not be read or written
    RESULT_NOT_FOUND = 5,    // no such song or picture
    RESULT_BAD_ARGUMENT = 6, // a caller passed something unusable
    RESULT_UNSUPPORTED = 7,  // a valid but unsupported format
    RESULT_FULL = 8,         // no room left where the catalogue is stored
    RESULT_BUSY = 9,         // another writer held the catalogue for too long
    RESULT_READ_ONLY = 10,   // the catalogue may be read but not written here
};

const char* resultName(Result result);

} // namespace idserver
