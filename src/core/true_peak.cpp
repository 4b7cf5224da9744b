#include "core/true_peak.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sonavik {

namespace {

constexpr std::size_t kPhases = 4;
constexpr std::size_t kTaps = 12;  // per phase
constexpr std::size_t kHistory = kTaps - 1;
// ITU-R BS.1770-4, Annex 2: the 48 coefficients as four phases of 12. Each
// phase mirrors another, so the direction they run in does not matter for
// the peak.
constexpr std::array<std::array<float, kTaps>, kPhases> kFilter{{
    {0.0017089843750F, 0.0109863281250F, -0.0196533203125F, 0.0332031250000F, -0.0594482421875F,
     0.1373291015625F, 0.9721679687500F, -0.1022949218750F, 0.0476074218750F, -0.0266113281250F,
     0.0148925781250F, -0.0083007812500F},
    {-0.0291748046875F, 0.0292968750000F, -0.0517578125000F, 0.0891113281250F, -0.1665039062500F,
     0.4650878906250F, 0.7797851562500F, -0.2003173828125F, 0.1015625000000F, -0.0582275390625F,
     0.0330810546875F, -0.0189208984375F},
    {-0.0189208984375F, 0.0330810546875F, -0.0582275390625F, 0.1015625000000F, -0.2003173828125F,
     0.7797851562500F, 0.4650878906250F, -0.1665039062500F, 0.0891113281250F, -0.0517578125000F,
     0.0292968750000F, -0.0291748046875F},
    {-0.0083007812500F, 0.0148925781250F, -0.0266113281250F, 0.0476074218750F, -0.1022949218750F,
     0.9721679687500F, 0.1373291015625F, -0.0594482421875F, 0.0332031250000F, -0.0196533203125F,
     0.0109863281250F, 0.0017089843750F},
}};

// Bounds on an interpolated value from the samples under the filter: the
// sum of a phase's absolute coefficients, for all taps, for the two taps in
// the middle (the samples either side of the point), and for the others.
struct Bounds {
    float all = 0;
    float middle = 0;
    float others = 0;
};
constexpr std::size_t kMiddle = kTaps / 2 - 1;  // taps kMiddle and kMiddle + 1

constexpr Bounds kBounds = [] {
    Bounds bounds;
    for (const auto& phase : kFilter) {
        float all = 0;
        for (const float c : phase) {
            all += c < 0 ? -c : c;
        }
        const auto magnitude = [](float c) { return c < 0 ? -c : c; };
        const float middle = magnitude(phase[kMiddle]) + magnitude(phase[kMiddle + 1]);
        bounds.all = std::max(bounds.all, all);
        bounds.middle = std::max(bounds.middle, middle);
        bounds.others = std::max(bounds.others, all - middle);
    }
    return bounds;
}();

// Samples looked at a time: a quiet stretch is passed over as a whole.
constexpr std::size_t kBlock = 256;

}  // namespace

TruePeakMeter::TruePeakMeter(int channels)
    : m_channels(std::max(channels, 1)),
      m_signal(static_cast<std::size_t>(m_channels), std::vector<float>(kHistory, 0.0F)) {}

void TruePeakMeter::add(const float* interleaved, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(m_channels);
    for (std::size_t channel = 0; channel < channels; ++channel) {
        std::vector<float>& signal = m_signal[channel];
        signal.resize(kHistory + frames);
        for (std::size_t i = 0; i < frames; ++i) {
            signal[kHistory + i] = interleaved[i * channels + channel];
        }
        auto peak = static_cast<float>(m_peak);
        for (std::size_t start = 0; start < frames; start += kBlock) {
            const std::size_t count = std::min(kBlock, frames - start);
            // Point i of this block lies between window[i + kMiddle] and
            // window[i + kMiddle + 1]; the filter reads window[i .. i + kHistory].
            const float* window = signal.data() + start;
            float highest = 0;
            for (std::size_t i = 0; i < count + kHistory; ++i) {
                highest = std::max(highest, std::fabs(window[i]));
            }
            peak = std::max(peak, highest);
            if (highest * kBounds.all <= peak) {
                continue;  // nothing here can beat the peak
            }
            // Only points whose two neighbours are high enough are worked
            // out: a few in a hundred, in music.
            const float fromOthers = highest * kBounds.others;
            for (std::size_t i = 0; i < count; ++i) {
                const float near =
                    std::max(std::fabs(window[i + kMiddle]), std::fabs(window[i + kMiddle + 1]));
                if (near * kBounds.middle + fromOthers <= peak) {
                    continue;
                }
                for (const auto& phase : kFilter) {
                    float value = 0;
                    for (std::size_t tap = 0; tap < kTaps; ++tap) {
                        value += phase[tap] * window[i + tap];
                    }
                    peak = std::max(peak, std::fabs(value));
                }
            }
        }
        m_peak = peak;
        std::copy(signal.end() - static_cast<std::ptrdiff_t>(kHistory), signal.end(),
                  signal.begin());
        signal.resize(kHistory);
    }
}

}  // namespace sonavik
