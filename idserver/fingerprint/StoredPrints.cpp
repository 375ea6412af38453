/*
 * Makes a whole recording's stored landmarks and frame bits by giving its samples to one
 * StoredPrintsMaker in a single push.
 */
#include "fingerprint/StoredPrints.h"

#include "fingerprint/StoredPrintsMaker.h"

namespace idserver {

StoredPrints StoredPrints::of(const Fingerprinter& fingerprinter, const std::vector<float>& samples)
{
    StoredPrintsMaker maker(fingerprinter.settings());
    maker.push(samples.data(), samples.size());
    return maker.finish();
}

} // namespace idserver
