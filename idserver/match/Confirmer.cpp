/*
 * Measures how much better a clip's bits agree with a song at a proposed offset than chance would
 * have it. confirm() takes the best weighted agreement() near that offset, then scores the same
 * clip at other places in the song, leaving out those that repeats() finds alike, and in reference
 * music. The mean and spread of these chance scores turn the best score into a Student t value,
 * which is restated as deviations of a normal distribution. The clip, its frame weights and the
 * settings are only read after construction.
 */
#include "match/Confirmer.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace idserver {

Confirmer::Confirmer(const RecordingPrint& clip, const ConfirmSettings& settings)
    : m_clip(clip)
    , m_settings(settings)
    , m_firstFrame(std::max(1, settings.print.lagFrames))
    , m_bitsPerFrame(RecordingPrint::bandCount(settings.print) - 1)
{
    // A bit's weight, 0 to 3, is split over two masks. With low 011 and high 110 the bits weigh 1,
    // 3 and 2, and the frame 2 + 2 * 2 = 6.
    for (size_t t = 0; t < clip.bits.size() && t < clip.weightLow.size() && t < clip.weightHigh.size(); ++t)
        m_frameWeight.push_back(std::popcount(clip.weightLow[t]) + 2 * std::popcount(clip.weightHigh[t]));
}

namespace {
// The continued fraction of the regularised incomplete beta function
// (modified Lentz), which converges for x < (a + 1) / (a + b + 2).
double betaFraction(double a, double b, double x)
{
    constexpr double TINY = 1e-300;
    double c = 1, d = 1 - (a + b) * x / (a + 1);
    d = 1 / (std::fabs(d) < TINY ? TINY : d);
    double h = d;
    for (int m = 1; m <= 300; ++m) {
        for (int even = 0; even < 2; ++even) {
            double num = even == 0 ? m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m))
                                   : -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1));
            d = 1 + num * d;
            d = 1 / (std::fabs(d) < TINY ? TINY : d);
            c = 1 + num / c;
            c = std::fabs(c) < TINY ? TINY : c;
            h *= d * c;
        }
        if (std::fabs(d * c - 1) < 1e-12)
            break;
    }
    return h;
}

// I_x(a, b).
double incompleteBeta(double a, double b, double x)
{
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    // Built from logarithms, since the gamma functions themselves overflow for large arguments.
    const double front
        = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log(1 - x));
    if (x < (a + 1) / (a + b + 2))
        return front * betaFraction(a, b, x) / a;
    // Past the range where the fraction converges, the symmetry I_x(a, b) = 1 - I_(1-x)(b, a)
    // brings it back within.
    return 1 - front * betaFraction(b, a, 1 - x) / b;
}
} // namespace

double Confirmer::tail(double deviations)
{
    return 0.5 * std::erfc(deviations / std::sqrt(2.0));
}

// The chance that a Student variable exceeds t. For t = 1 and one degree of freedom, x is 0.5 and
// the beta function 0.5, so the result is 0.25; for t = -1 it is 0.75.
double Confirmer::studentTail(double t, double degreesOfFreedom)
{
    const double v = std::max(1.0, degreesOfFreedom);
    const double half = 0.5 * incompleteBeta(v / 2, 0.5, v / (v + t * t));
    return t >= 0 ? half : 1 - half;
}

double Confirmer::normalDeviate(double tailChance)
{
    // Bisection on the normal tail, which falls monotonically.
    double low = -40, high = 40;
    // A tail still above the wanted chance means mid is too small, so low moves up. A chance of 0
    // still gives a finite result, below 40.
    for (int i = 0; i < 100; ++i) {
        double mid = 0.5 * (low + high);
        (tail(mid) > tailChance ? low : high) = mid;
    }
    return 0.5 * (low + high);
}

MELODEX_BIT_COUNT_CLONES int64_t Confirmer::agreement(const uint32_t* songBits, size_t songFrames, int64_t offset,
                                                      bool wrap) const
{
    const int64_t n = int64_t(m_clip.bits.size());
    const int64_t length = int64_t(songFrames);
    int64_t from = m_firstFrame, to = n;
    if (!wrap) {
        // Only the overlap counts: at offset -50 the clip starts at its frame 50, and at offset
        // 900 in a song of 1000 frames it ends before frame 100.
        from = std::max(from, -offset);
        to = std::min(to, length - offset);
    }
    if (from >= to || length <= 0)
        return 0;
    // The song frame under clip frame `from`, stepped on (around the song's
    // end when wrapping) instead of divided out every frame.
    int64_t u = offset + from;
    // The remainder of a negative number is negative in C++: -3 in a song of 10 frames becomes 7
    // only through the added length.
    if (wrap)
        u = ((u % length) + length) % length;
    int64_t sum = 0;
    for (int64_t t = from; t < to; ++t) {
        // Set where clip and song bits are equal. Twice the agreeing weight less the whole weight
        // is agreeing less disagreeing: 4 of 6 gives 2 * 4 - 6 = 2.
        const uint32_t agree = ~(m_clip.bits[size_t(t)] ^ songBits[u]);
        // Agreeing bits count their weight, disagreeing ones take it away.
        sum += 2
                * (std::popcount(agree & m_clip.weightLow[size_t(t)])
                   + 2 * std::popcount(agree & m_clip.weightHigh[size_t(t)]))
            - m_frameWeight[size_t(t)];
        if (++u == length)
            u = 0;
    }
    return sum;
}

// Compares the song with itself, not with the clip, so noise in the clip cannot hide a repeat. A
// repeated chorus taken as a chance place would score like the true one and raise the mean and
// spread.
MELODEX_BIT_COUNT_CLONES bool Confirmer::repeats(const uint32_t* songBits, size_t songFrames, int64_t offset,
                                                 int64_t place) const
{
    const int64_t length = int64_t(songFrames);
    const int64_t from = std::max<int64_t>(m_firstFrame, -offset);
    const int64_t to = std::min<int64_t>(int64_t(m_clip.bits.size()), length - offset);
    if (from >= to)
        return false;
    // Every fourth frame: some 2,700 bits tell a repeat (under 0.4 of them
    // differing) from other music (about half) well enough, for a quarter
    // of the reading.
    constexpr int64_t STEP = 4;
    int64_t v = (((place + from) % length) + length) % length;
    int64_t differing = 0, frames = 0;
    for (int64_t t = from; t < to; t += STEP, ++frames) {
        differing += std::popcount(songBits[offset + t] ^ songBits[v]);
        v = (v + STEP) % length;
    }
    return double(differing) < m_settings.repeatBitErrors * double(frames * m_bitsPerFrame);
}

Confirmation Confirmer::confirm(const uint32_t* songBits, size_t songFrames, int32_t offsetFrames,
                                const std::vector<uint32_t>& reference) const
{
    Confirmation result;
    const int64_t n = int64_t(m_clip.bits.size());
    const int64_t length = int64_t(songFrames);
    if (n <= m_firstFrame || length <= 0 || m_clip.weightLow.size() != m_clip.bits.size())
        return result;
    int64_t best = INT64_MIN;
    // On a tie the lowest shift stays, as only a higher score replaces it.
    for (int d = -m_settings.alignFrames; d <= m_settings.alignFrames; ++d) {
        int64_t s = agreement(songBits, songFrames, int64_t(offsetFrames) + d, false);
        if (s > best) {
            best = s;
            result.shiftFrames = d;
        }
    }
    // Chance places spread evenly over the rest of the song (around its end
    // when it is short), never nearer than the gap to the proposed place,
    // and not where the song repeats itself; then places in the reference.
    const int64_t gap = m_settings.chanceGapFrames;
    // With 1000 frames, a gap of 100 and 4 places, the span is 800 and the places lie 100, 300,
    // 500 and 700 frames past the offset; the last is still 300 short of coming round.
    const int64_t span = std::max<int64_t>(1, length - 2 * gap);
    std::vector<double> chance;
    for (int k = 0; k < m_settings.chancePlaces; ++k) {
        int64_t place = int64_t(offsetFrames) + gap + span * k / std::max(1, m_settings.chancePlaces);
        if (!repeats(songBits, songFrames, offsetFrames, place))
            chance.push_back(double(agreement(songBits, songFrames, place, true)));
    }
    const int64_t referenceFrames = int64_t(reference.size());
    // The reference must be longer than the clip, so that the whole clip fits at each place
    // without wrapping.
    if (referenceFrames > n) {
        for (int k = 0; k < m_settings.referencePlaces; ++k) {
            int64_t place = (referenceFrames - n) * k / std::max(1, m_settings.referencePlaces);
            chance.push_back(double(agreement(reference.data(), reference.size(), place, false)));
        }
    }
    const int places = int(chance.size());
    // Too few scores give no usable spread; the result goes back without checked being set here.
    if (places < 8)
        return result;
    double sum = 0, squares = 0;
    for (double v : chance) {
        sum += v;
        squares += v * v;
    }
    double mean = sum / places;
    // The factor n / (n - 1) makes this the sample deviation; the max guards the root against a
    // slightly negative rounding result.
    double spread = std::sqrt(std::max(0.0, squares / places - mean * mean) * places / (places - 1));
    // Median and median absolute deviation instead, which a few outlying places hardly move. The
    // scores are overwritten by their distances from the median, and 1.4826 scales the median
    // distance to a normal distribution's standard deviation.
    if (m_settings.robust) {
        auto middle = chance.begin() + long(chance.size() / 2);
        std::nth_element(chance.begin(), middle, chance.end());
        mean = *middle;
        for (double& s : chance)
            s = std::fabs(s - mean);
        std::nth_element(chance.begin(), middle, chance.end());
        spread = 1.4826 * *middle;
    }
    if (spread <= 0)
        return result;
    result.checked = true;
    result.degreesOfFreedom = m_settings.robust ? 0.37 * places : places - 1;
    // Going through the tail chance puts results from different numbers of places on one scale:
    // the fewer the degrees of freedom, the less the same t value counts.
    result.deviations = normalDeviate(studentTail((double(best) - mean) / spread, result.degreesOfFreedom));
    return result;
}

} // namespace idserver
