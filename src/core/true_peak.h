#pragma once
// The true peak of a signal: the highest level between the samples as well
// as at them, found by 4x oversampling with the interpolation filter of
// ITU-R BS.1770-4, Annex 2. A gain limited by it keeps the converted and
// resampled output below full scale too.
//
// Built for speed beside the decoder: a point between samples is worked out
// only when the samples around it could lead above the peak found so far.

#include <cstddef>
#include <vector>

namespace sonavik {

class TruePeakMeter {
  public:
    // `channels` >= 1.
    explicit TruePeakMeter(int channels);

    // Adds `frames` frames of interleaved samples (1.0 is full scale).
    void add(const float* interleaved, std::size_t frames);

    // The highest absolute level so far, of any channel; 1.0 is full scale.
    double peak() const { return m_peak; }

  private:
    int m_channels;
    // Per channel: the last samples of what came before, then the new ones.
    std::vector<std::vector<float>> m_signal;
    double m_peak = 0;
};

}  // namespace sonavik
