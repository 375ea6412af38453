#pragma once

#include <string>

namespace idserver {

// One field of the CSV the commands print: quoted (quotes doubled) when it
// holds a comma, a quote or a line break, so a spreadsheet reads it whole.
std::string csvField(const std::string& text);

} // namespace idserver
