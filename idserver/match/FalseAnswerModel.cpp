#include "match/FalseAnswerModel.h"

#include <algorithm>
#include <cmath>

#include "fingerprint/FingerprintSettings.h"

namespace idserver {

double FalseAnswerModel::comparisons() const
{
    double frames = std::max(1.0, m_catalogueSeconds * FRAMES_PER_SECOND);
    return frames * (1.0 + OFF_SPEED_PASSES * std::exp(-OFF_SPEED_PENALTY / SCALE));
}

double FalseAnswerModel::expectedFalseAnswers(int score) const
{
    return std::min(1.0, comparisons() * std::exp((OFFSET - score) / SCALE));
}

int FalseAnswerModel::threshold(double rate) const
{
    // Over 1 is a bar to be looked at more closely, not an answer: the
    // confirmation's entry score may let in several chance matches a query.
    rate = std::clamp(rate, 1e-300, 1e6);
    return int(std::ceil(OFFSET + SCALE * std::log(comparisons() / rate) - 1e-9));
}

std::string FalseAnswerModel::describe(double expectedFalseAnswers)
{
    if (!(expectedFalseAnswers < 0.75))
        return "1 in 1";
    // Past a billion the figure only says how far the score is beyond any
    // doubt, which the model was never measured that far out to tell.
    constexpr double BEYOND = 1e9;
    if (expectedFalseAnswers < 1.0 / BEYOND)
        return "1 in over 1,000,000,000";
    double oneIn = 1.0 / expectedFalseAnswers;
    // Two significant figures: 1 in 37, 1 in 4,200, 1 in 1,300,000.
    double unit = std::pow(10.0, std::max(0.0, std::floor(std::log10(oneIn)) - 1));
    long long rounded = std::llround(std::round(oneIn / unit) * unit);
    std::string digits = std::to_string(rounded), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return "1 in " + grouped;
}

} // namespace idserver
