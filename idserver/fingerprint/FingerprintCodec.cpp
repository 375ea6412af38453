/*
 * Packs landmarks into bytes and back. encode() sorts them so that frame steps are never negative
 * and usually small; decode() adds the steps up again, so records can only be read from the start
 * and in order.
 */
#include "fingerprint/FingerprintCodec.h"

#include <algorithm>

namespace idserver {

static_assert(HASH_BITS <= 24, "hashes are stored in three bytes");

std::vector<uint8_t> FingerprintCodec::encode(std::vector<Landmark> landmarks)
{
    std::sort(landmarks.begin(), landmarks.end(), [](const Landmark& a, const Landmark& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.hash < b.hash;
    });
    std::vector<uint8_t> out;
    out.reserve(landmarks.size() * 4);
    uint32_t previous = 0;
    for (const Landmark& l : landmarks) {
        uint32_t step = l.frame - previous;
        previous = l.frame;
        // Seven bits go out at a time, lowest first, with the top bit meaning more follow: a step
        // of 300 becomes AC 02.
        while (step >= 0x80) {
            out.push_back(uint8_t(step | 0x80));
            step >>= 7;
        }
        out.push_back(uint8_t(step));
        out.push_back(uint8_t(l.hash >> 16));
        out.push_back(uint8_t(l.hash >> 8));
        out.push_back(uint8_t(l.hash));
    }
    return out;
}

bool FingerprintCodec::decode(const uint8_t* data, size_t size, std::vector<Landmark>& out)
{
    out.clear();
    size_t i = 0;
    uint32_t frame = 0;
    while (i < size) {
        uint32_t step = 0;
        int shift = 0;
        // Four continuation bytes at most, so the shift stays within 32 bits; the fifth byte is
        // taken as the last.
        while (i < size && (data[i] & 0x80) && shift < 28) {
            step |= uint32_t(data[i++] & 0x7F) << shift;
            shift += 7;
        }
        // The step's last byte and three hash bytes must still be there.
        if (i + 4 > size) {
            out.clear();
            return false;
        }
        step |= uint32_t(data[i++]) << shift;
        frame += step;
        uint32_t hash = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        i += 3;
        out.push_back({ hash, frame });
    }
    return true;
}

} // namespace idserver
