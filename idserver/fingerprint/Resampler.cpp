/*
 * Appends mono float audio, converted to SAMPLE_RATE, to the caller's vector. The constructor
 * settles on copying (equal rates), a soxr converter, or, if that fails, a state where push() and
 * finish() do nothing. The converter holds samples back between blocks, so finish() must follow
 * the last push() or the tail is lost.
 */
#include "fingerprint/Resampler.h"

#include <soxr.h>

#include "base/Log.h"
#include "fingerprint/FingerprintSettings.h"

namespace idserver {

Resampler::Resampler(double inputRate)
    : m_ratio(SAMPLE_RATE / inputRate)
    , m_passThrough(inputRate == SAMPLE_RATE)
{
    if (m_passThrough) {
        m_soxr = this; // valid() without a converter
        return;
    }
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Medium quality keeps the anti-alias filter sharp enough for 4 kHz
    // while costing little next to decoding.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    soxr_t converter = soxr_create(inputRate, SAMPLE_RATE, 1, &error, &io, &quality, nullptr);
    if (error) {
        logLine("Resampler::Resampler", std::string("cannot convert from this rate: ") + error);
        m_soxr = nullptr;
        return;
    }
    m_soxr = converter;
}

Resampler::~Resampler()
{
    // In pass-through m_soxr points at this object, so it must not reach soxr_delete.
    if (m_soxr && !m_passThrough)
        soxr_delete(static_cast<soxr_t>(m_soxr));
}

void Resampler::push(const float* samples, size_t count, std::vector<float>& out)
{
    if (!m_soxr)
        return;
    if (m_passThrough) {
        out.insert(out.end(), samples, samples + count);
        return;
    }
    // An estimate, trimmed below to what was written: at ratio 0.5, 1000 samples make room for
    // 564.
    size_t room = size_t(double(count) * m_ratio) + 64;
    size_t start = out.size();
    out.resize(start + room);
    size_t done = 0;
    soxr_process(static_cast<soxr_t>(m_soxr), samples, count, nullptr, out.data() + start, room, &done);
    out.resize(start + done);
}

void Resampler::finish(std::vector<float>& out)
{
    if (!m_soxr || m_passThrough)
        return;
    for (;;) {
        size_t start = out.size();
        out.resize(start + 1024);
        size_t done = 0;
        // Null input tells soxr the signal has ended; the loop drains it until a call yields
        // nothing.
        soxr_process(static_cast<soxr_t>(m_soxr), nullptr, 0, nullptr, out.data() + start, 1024, &done);
        out.resize(start + done);
        if (done == 0)
            break;
    }
}

std::vector<float> Resampler::toServiceRate(const std::vector<float>& samples, double inputRate)
{
    // Stays empty if soxr refuses the rate.
    std::vector<float> out;
    Resampler resampler(inputRate);
    resampler.push(samples.data(), samples.size(), out);
    resampler.finish(out);
    return out;
}

} // namespace idserver
