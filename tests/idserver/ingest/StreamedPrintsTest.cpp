#include <gtest/gtest.h>

#include <algorithm>

#include "demo/DemoSynthesiser.h"
#include "fingerprint/Fingerprinter.h"
#include "fingerprint/StoredPrints.h"
#include "ingest/StreamedPrints.h"

namespace idserver {
namespace {

// A song fed in pieces of any size stores what the whole recording
// fingerprinted at once does, landmarks and frame bits byte for byte: demo
// catalogues made before songs were streamed are unchanged by indexing
// them again.
TEST(StreamedPrintsTest, StoresWhatTheWholeRecordingGives)
{
    const std::vector<float> samples = DemoSynthesiser::song(11, 40).samples;
    const StoredPrints whole = StoredPrints::of(Fingerprinter(catalogueSettings()), samples);
    ASSERT_GT(whole.landmarkCount, 1000);
    for (size_t piece : { size_t(1), size_t(997), size_t(SAMPLE_RATE), samples.size() }) {
        StreamedPrints streamed;
        for (size_t at = 0; at < samples.size(); at += piece)
            streamed.push(samples.data() + at, std::min(piece, samples.size() - at));
        EXPECT_EQ(streamed.sampleCount(), samples.size());
        const StoredPrints prints = streamed.finish();
        EXPECT_EQ(prints.landmarkCount, whole.landmarkCount) << "pieces of " << piece << " samples";
        EXPECT_EQ(prints.landmarks, whole.landmarks) << "pieces of " << piece << " samples";
        EXPECT_EQ(prints.frameBits, whole.frameBits) << "pieces of " << piece << " samples";
    }
}

} // namespace
} // namespace idserver
