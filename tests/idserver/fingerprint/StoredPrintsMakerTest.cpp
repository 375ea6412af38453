#include <gtest/gtest.h>

#include <algorithm>

#include "demo/DemoSynthesiser.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/StoredPrints.h"
#include "fingerprint/StoredPrintsMaker.h"

namespace idserver {
namespace {

// A song fed in pieces of any size (the indexer feeds a demo song a second
// at a time) stores what the whole recording fed at once does, landmarks
// and frame bits byte for byte.
TEST(StoredPrintsMakerTest, StoresWhatTheWholeRecordingGives)
{
    const std::vector<float> samples = DemoSynthesiser::song(11, 40).samples;
    const StoredPrints whole = StoredPrints::of(Fingerprinter(catalogueSettings()), samples);
    ASSERT_GT(whole.landmarkCount, 1000);
    for (size_t piece : { size_t(1), size_t(997), size_t(SAMPLE_RATE), samples.size() }) {
        StoredPrintsMaker maker(catalogueSettings());
        for (size_t at = 0; at < samples.size(); at += piece)
            maker.push(samples.data() + at, std::min(piece, samples.size() - at));
        const StoredPrints prints = maker.finish();
        EXPECT_EQ(prints.landmarkCount, whole.landmarkCount) << "pieces of " << piece << " samples";
        EXPECT_EQ(prints.landmarks, whole.landmarks) << "pieces of " << piece << " samples";
        EXPECT_EQ(prints.frameBits, whole.frameBits) << "pieces of " << piece << " samples";
    }
}

} // namespace
} // namespace idserver
