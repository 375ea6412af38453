/*
 * Answers the Catalogue interface from fixed values, with no storage behind it. Listing succeeds
 * and finds nothing, songs asked for by id are not found, and writes are refused as read-only. The
 * answer a test can steer is stats(): it sets the two public fields, and the next call hands them
 * back, so one object can fail and then recover.
 */
#pragma once

#include "store/Catalogue.h"

namespace idserver {

// A catalogue that holds nothing and answers what a test sets: for the
// callers' side of a backend's answers (a store that fails, then recovers;
// one that cannot tell its size, as a cluster cannot).
class StubCatalogue : public Catalogue {
public:
    Result statsResult = RESULT_UNSUPPORTED;
    CatalogueStats statsGiven;

    std::string signatureOf(const std::string&) override { return ""; }
    Result put(SongInfo&, const std::vector<uint8_t>&, const std::vector<uint8_t>&,
               const std::vector<uint8_t>&) override
    {
        return RESULT_READ_ONLY;
    }
    Result recordingPrint(int64_t, std::vector<uint32_t>&) override { return RESULT_NOT_FOUND; }
    Result remove(int64_t) override { return RESULT_READ_ONLY; }
    Result list(std::vector<SongInfo>& songs) override
    {
        songs.clear();
        return RESULT_OK;
    }
    Result cover(int64_t, std::vector<uint8_t>&) override { return RESULT_NOT_FOUND; }
    Result song(int64_t, SongInfo&) override { return RESULT_NOT_FOUND; }
    Result forEachFingerprint(const std::function<void(const SongInfo&, const uint8_t*, size_t)>&,
                              int64_t* generation) override
    {
        // A caller that does not want the generation passes null. No song is held, so the callback
        // is not called.
        if (generation)
            *generation = 0;
        return RESULT_OK;
    }
    Result generation(int64_t& generation) override
    {
        generation = 0;
        return RESULT_OK;
    }
    int64_t fingerprintBytes() override { return 0; }
    Result stats(CatalogueStats& stats) override
    {
        // The statistics are copied out even beside a failing result, so the result alone tells
        // success.
        stats = statsGiven;
        return statsResult;
    }
    Result search(const SongQuery&, SongPage&) override { return RESULT_UNSUPPORTED; }
    Result compact(CompactReport& report) override
    {
        report.keepsNothing = true;
        return RESULT_OK;
    }
    Keys keys() const override { return Keys::PAIRS; }
    Result chooseKeys(Keys keys) override { return keys == Keys::PAIRS ? RESULT_OK : RESULT_UNSUPPORTED; }
    Result openIndex(std::unique_ptr<CatalogueIndex>&) override { return RESULT_UNSUPPORTED; }
    Result refreshIndex(std::unique_ptr<CatalogueIndex>& out) override
    {
        // Drops the index the caller held and still reports success, so the pointer is null after
        // RESULT_OK.
        out.reset();
        return RESULT_OK;
    }
};

} // namespace idserver
