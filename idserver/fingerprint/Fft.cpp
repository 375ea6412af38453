#include "fingerprint/Fft.h"

#include <fftw3.h>

#include <map>
#include <mutex>

namespace idserver {

namespace {
// FFTW's planner is not thread-safe; plans are made under this lock and kept
// for the life of the process (one per size), then executed on new arrays.
// At exit they and FFTW's own caches are released, so a leak checker sees
// only real leaks.
struct PlanCache {
    std::map<int, fftwf_plan> plans;
    ~PlanCache()
    {
        for (auto& entry : plans)
            fftwf_destroy_plan(entry.second);
        fftwf_cleanup();
    }
};
std::mutex plannerMutex;
PlanCache cache;
std::map<int, fftwf_plan>& plans = cache.plans;
} // namespace

Fft::Fft(int size)
    : m_size(size)
{
    m_input = fftwf_alloc_real(size);
    m_output = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(size / 2 + 1));
    std::lock_guard<std::mutex> lock(plannerMutex);
    auto found = plans.find(size);
    if (found == plans.end()) {
        fftwf_plan plan
            = fftwf_plan_dft_r2c_1d(size, m_input, reinterpret_cast<fftwf_complex*>(m_output), FFTW_ESTIMATE);
        found = plans.emplace(size, plan).first;
    }
    m_plan = found->second;
}

Fft::~Fft()
{
    fftwf_free(m_input);
    fftwf_free(m_output);
}

const std::complex<float>* Fft::forward()
{
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(m_plan), m_input, reinterpret_cast<fftwf_complex*>(m_output));
    return m_output;
}

} // namespace idserver
