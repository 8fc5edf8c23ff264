/*
 * Each block is mixed to mono, measured for the input meter, then used twice: a copy becomes the
 * ducking gain, and the mono buffer itself is overwritten by the gate and scanned for transients.
 * Peak hold, envelope follower and power law run in that order on the copy, all in place.
 * Separately, a fixed total delay is split between detector and audio lines according to the
 * requested lookahead. prepare has to come first, since it fixes the rate, the buffers and the
 * total delay that the later calls rely on.
 */
#include "lumiro/dynamics/InputDynamics.h"

#include "kesh/core/StateValues.h"

#include <immintrin.h>
#include <sleef.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kesh
{
namespace dynamics
{
// For x = 3 the bits give m = 1.5 and e = 1; m exceeds sqrt(2), so it becomes 0.75 with e = 2.
// Then t = -1/7, the logarithm is 2 - 0.415 = 1.585, and the result is about 9.54 dB.
float fastDecibels (float x) noexcept
{
    // Written as a negation so that NaN takes this exit too.
    if (! (x > 0.0f))
        return -1000.0f;
    if (x > std::numeric_limits<float>::max())
        x = std::numeric_limits<float>::max();
    // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); log2(m) = 2 atanh(t) / ln 2 with
    // t = (m - 1) / (m + 1), |t| < 0.172, by its odd series (error below 1e-8 in log2).
    uint32_t bits;
    std::memcpy (&bits, &x, 4);
    int e = (int) ((bits >> 23) & 0xff);
    // The smallest subnormal, 2^-149, scales to 2^-126 with exponent field 1; 1 - 23 - 127
    // restores -149.
    if (e == 0) // subnormal: normalise first
    {
        const float scaled = x * 8388608.0f; // 2^23
        std::memcpy (&bits, &scaled, 4);
        e = (int) ((bits >> 23) & 0xff) - 23;
    }
    e -= 127;
    bits = (bits & 0x007fffffu) | 0x3f800000u;
    float m;
    std::memcpy (&m, &bits, 4);
    // Halving the upper part of [1, 2) centres m on 1, which keeps t small enough for the five
    // series terms.
    if (m > 1.41421356f)
    {
        m *= 0.5f;
        ++e;
    }
    const double t = ((double) m - 1.0) / ((double) m + 1.0), t2 = t * t;
    const double series = t * (1.0 + t2 * (1.0 / 3.0 + t2 * (1.0 / 5.0 + t2 * (1.0 / 7.0 + t2 * (1.0 / 9.0)))));
    const double log2x = (double) e + series * 2.8853900817779268; // 2 / ln 2
    return (float) (log2x * 6.020599913279624);                    // 20 log10(2)
}

void averageChannels (float* out, const float* a, const float* b, int n) noexcept
{
    int i = 0;
    const __m256 half = _mm256_set1_ps (0.5f);
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (out + i, _mm256_mul_ps (_mm256_add_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i)), half));
    for (; i < n; ++i)
        out[i] = (a[i] + b[i]) * 0.5f;
}

juce::Range<float> findMinMax (const float* x, int n) noexcept
{
    if (n <= 0)
        return {};
    int i = 0;
    float lo = x[0], hi = x[0];
    // The first eight samples seed both vectors, so the loop starts at 8. With n = 19 it covers 8
    // to 15 and the scalar loop below takes 16 to 18; shorter blocks use the scalar loop alone.
    if (n >= 8)
    {
        __m256 vlo = _mm256_loadu_ps (x), vhi = vlo;
        for (i = 8; i + 8 <= n; i += 8)
        {
            const __m256 v = _mm256_loadu_ps (x + i);
            vlo = _mm256_min_ps (vlo, v);
            vhi = _mm256_max_ps (vhi, v);
        }
        alignas (32) float l[8], h[8];
        _mm256_store_ps (l, vlo);
        _mm256_store_ps (h, vhi);
        lo = l[0];
        hi = h[0];
        for (int k = 1; k < 8; ++k)
        {
            lo = std::min (lo, l[k]);
            hi = std::max (hi, h[k]);
        }
    }
    for (; i < n; ++i)
    {
        lo = std::min (lo, x[i]);
        hi = std::max (hi, x[i]);
    }
    return { lo, hi };
}

// The maximum with 1 gives unity gain at or below the threshold. With threshold 0.25 (inverse 4),
// an envelope of 0.5 becomes 2, so amount 1 yields a gain of 0.5 and amount 2 yields 0.25.
void applyDuckingLaw (float* gain, int n, float inverseThreshold, float amount) noexcept
{
    const float exponent = -amount;
    int i = 0;
    {
        const __m256 one = _mm256_set1_ps (1.0f), inv = _mm256_set1_ps (inverseThreshold), e = _mm256_set1_ps (exponent);
        for (; i + 8 <= n; i += 8)
        {
            const __m256 v = _mm256_max_ps (one, _mm256_mul_ps (_mm256_loadu_ps (gain + i), inv));
            _mm256_storeu_ps (gain + i, Sleef_powf8_u10 (v, e));
        }
    }
    {
        const __m128 one = _mm_set1_ps (1.0f), inv = _mm_set1_ps (inverseThreshold), e = _mm_set1_ps (exponent);
        for (; i + 4 <= n; i += 4)
        {
            const __m128 v = _mm_max_ps (one, _mm_mul_ps (_mm_loadu_ps (gain + i), inv));
            _mm_storeu_ps (gain + i, Sleef_powf4_u10 (v, e));
        }
    }
    for (; i < n; ++i)
        gain[i] = Sleef_powf1_u10purec (std::max (1.0f, gain[i] * inverseThreshold), exponent);
}
} // namespace dynamics

//==================================================================================================
TransientGate::TransientGate()
{
    // Starting values only: reset replaces both lengths, and prepare ends with reset.
    rmsFollower.attackSamples = 100;
    rmsFollower.releaseSamples = 1000;
}

void TransientGate::prepare (double rate, int blockSize)
{
    rms.resize (blockSize);
    smooth.resize (blockSize);
    // 20 ms rounded to the nearest sample, 960 at 48 kHz, and at least 1 so the RMS window is not
    // empty. It has to be set before reset, which derives the attack from it.
    windowSamples = std::max (1, (int) (rate * 0.02 + 0.5));
    rmsState.setLength (windowSamples);
    peak.setWindow (windowSamples);
    reset();
}

void TransientGate::reset() noexcept
{
    rmsState.reset();
    rmsFollower.attackSamples = windowSamples;
    rmsFollower.attackCoeff = dynamics::coefficientForLength (windowSamples);
    rmsFollower.releaseSamples = 0;
    // Unlike the attack, the release coefficient is set directly and not computed from a length.
    rmsFollower.releaseCoeff = 0.1;
    rmsFollower.state = 0.0;
    peak.clear();
    open = false;
}

void TransientGate::process (float* signal, int n) noexcept
{
    if (n <= 0)
        return;
    if (rms.capacity < n || smooth.capacity < n)
    {
        rms.resize (n);
        smooth.resize (n);
        if (rms.capacity < n || smooth.capacity < n)
        {
            std::fill (signal, signal + n, 0.0f); // no memory for the detector: nothing passes
            return;
        }
    }
    float* r = rms.data;
    float* s = smooth.data;
    // The RMS needs the original samples, so they are copied out before signal is rectified and
    // turned into the held peak, which is what an open gate lets through.
    std::copy (signal, signal + n, r);
    juce::FloatVectorOperations::abs (signal, signal, n);
    peak.process (signal, n);

    rmsState.process (r, n);
    // The follower works in place, so it gets its own copy and r keeps the unsmoothed RMS for the
    // comparison.
    std::copy (r, r + n, s);
    rmsFollower.process (s, n);

    for (int i = 0; i < n; ++i)
    {
        // Two limits give hysteresis: differences of 3, 1, 0.4 and 2 dB open the gate, keep it
        // open, close it and leave it closed. Silence reads -1000 dB on both sides, a difference
        // of 0, so the gate stays shut. The open flag carries over to the next block.
        const float d = dynamics::fastDecibels (r[i]) - dynamics::fastDecibels (s[i]);
        const bool wasOpen = open;
        if (open && d < 0.5f)
            open = false;
        if (open)
            continue;
        if (! wasOpen && d > 2.5f)
        {
            open = true;
            continue;
        }
        signal[i] = 0.0f;
    }
}

//==================================================================================================
InputDynamics::InputDynamics() = default;

void InputDynamics::sizeBuffers (int blockSize)
{
    blockSize = std::max (blockSize, 1);
    mono.resize (blockSize);
    gain.resize (blockSize);
    // A transient can fire at most on every second sample: ceil(n / 2) offsets per block.
    transientOffsets.reserve ((size_t) (blockSize + 1) / 2);
    preparedBlockSize = blockSize;
}

void InputDynamics::prepare (double rate, int blockSize)
{
    // Zero, negative, infinite and NaN rates all fall back to 48000, because every length below is
    // computed from the rate.
    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = 48000.0;
    // Stored before setDuckingRelease and reset run, as both the release lengths and the lookahead
    // split read it back.
    sampleRate = rate;
    sizeBuffers (blockSize);
    gate.prepare (rate, std::max (blockSize, 1));
    // 10 ms, 480 samples at 48 kHz; the hold then spans 481 samples, the current one included.
    duckingPeak.setWindow ((int) (rate * 0.01));

    totalDelay = std::max (0, (int) (rate * (double) 0.05f));
    // The rings hold the 50 ms maximum; later changes of the split move only the read distance.
    for (auto* line : { &detectorDelays[0], &detectorDelays[1], &audioDelays[0], &audioDelays[1], &audioDelays[2], &audioDelays[3] })
    {
        // Rounded up to a power of two so that size - 1 is a mask of ones: a delay of 2400 gives
        // 4096 samples and mask 4095. The storage is replaced only when that size changes.
        size_t size = 1;
        while (size < (size_t) std::max (totalDelay, 1))
            size <<= 1;
        if (line->samples.size() != size)
        {
            line->samples.assign (size, 0.0f);
            line->mask = (int) size - 1;
        }
        line->delay = totalDelay;
    }

    // A negative value means no release has been set yet, and the initial lengths and coefficients
    // stay in use.
    const float release = lastReleaseMs.load();
    if (release >= 0.0f)
    {
        attackSamples = -1; // force the coefficients for the new rate
        setDuckingRelease (release);
    }
    reset();
}

void InputDynamics::reset() noexcept
{
    gate.reset();
    armed = false;
    transientOffsets.clear();
    duckingPeak.clear();
    duckingFollower.state = 0.0;
    inputMeter = -1.0f;
    duckingMeter = 2.0f;
    // Both groups go to the full delay and the applied lookahead to 0, so that applyLookahead sees
    // a pending positive request as a change instead of returning early. The final restart covers
    // lines whose delay did not change, which setDelays leaves alone.
    setDelays (totalDelay, totalDelay);
    lookaheadMs = 0.0f;
    applyLookahead();
    restartLines();
}

void InputDynamics::setDelays (int detector, int audio) noexcept
{
    for (auto& line : detectorDelays)
        if (line.delay != detector)
        {
            line.delay = detector;
            line.restart();
        }
    for (auto& line : audioDelays)
        if (line.delay != audio)
        {
            line.delay = audio;
            line.restart();
        }
}

void InputDynamics::restartLines() noexcept
{
    for (auto& line : detectorDelays)
        line.restart();
    for (auto& line : audioDelays)
        line.restart();
}

void InputDynamics::applyLookahead() noexcept
{
    float x = requestedLookaheadMs.load();
    if (! (x == x))
        x = 0.0f; // NaN: off
    x = std::min (x, 50.0f); // the whole of the 50 ms at most
    if (x == lookaheadMs)
        return;
    // Crossing between off and on restarts all six lines, because setDelays skips those whose
    // delay already matches. A move between two positive values restarts only the lines that
    // change.
    if ((lookaheadMs > 0.0f) != (x > 0.0f))
        restartLines();
    lookaheadMs = x;
    if (x > 0.0f)
    {
        const double s = sampleRate.load() * (double) 0.001f;
        // The audio delay is what the detector delay leaves of the total, so the two always
        // sum to the reported latency (rounding each alone could give one sample more).
        const int detector = juce::jlimit (0, totalDelay, (int) ((50.0 - (double) x) * s + 0.5));
        setDelays (detector, totalDelay - detector);
    }
}

int InputDynamics::getLatencySamples() const noexcept
{
    const bool on = duckingEnabled.load (std::memory_order_relaxed) || transientEnabled.load (std::memory_order_relaxed);
    return on && lookaheadMs > 0.0f ? totalDelay : 0;
}

void InputDynamics::setDuckingRelease (float ms) noexcept
{
    if (! std::isfinite (ms))
        return; // not a time: the stage keeps its release
    ms = std::max (ms, 0.0f);
    // Kept in ms so that prepare can derive the lengths again at another rate.
    lastReleaseMs = ms;
    const double r = sampleRate.load();
    const int attack = toIntSaturated (r * 0.01);
    const int release = toIntSaturated (r * 0.001 * (double) ms);
    // Coefficients are recomputed only when a length in samples changes. At 48 kHz the attack is
    // 480 samples, and a release of 200 ms is 9600.
    if (attack != attackSamples.load() || release != releaseSamples.load())
    {
        attackSamples = attack;
        releaseSamples = release;
        attackCoeff = dynamics::coefficientForLength (attack);
        releaseCoeff = dynamics::coefficientForLength (release);
    }
}

void InputDynamics::delayDetectorInput (float* const* channels, int numChannels, int n) noexcept
{
    RingDelay<float>::process (detectorDelays, channels, std::min (numChannels, 2), n);
}

void InputDynamics::delayAudio (float* const* channels, int count, int n) noexcept
{
    RingDelay<float>::process (audioDelays, channels, std::min (count, 4), n);
}

void InputDynamics::process (const Channels& channels, int numChannels) noexcept
{
    const int n = channels.numSamples;
    // Both results are cleared ahead of the early returns, so a skipped block reports no
    // transients and no gain instead of those of the block before.
    transientOffsets.clear();
    gainWritten = false;
    if (n <= 0 || channels.channel[0] == nullptr)
        return;
    if (n > preparedBlockSize)
    {
        // Longer than prepared (a host breaking its promise): grow once, on this block.
        sizeBuffers (n);
        if (mono.capacity < n || gain.capacity < n)
            return;
    }
    mono.size = gain.size = n;
    float* m = mono.data;
    // A missing second channel falls back to the first, so the average below then equals channel
    // 0.
    const float* b = channels.channel[1] != nullptr ? channels.channel[1] : channels.channel[0];
    if (numChannels == 2)
        dynamics::averageChannels (m, channels.channel[0], b, n);
    else
        std::copy (channels.channel[0], channels.channel[0] + n, m);

    const auto range = dynamics::findMinMax (m, n);
    const float p = std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
    const float held = inputMeter.load (std::memory_order_relaxed);
    // A negative held value marks a fresh measurement, so the block's peak replaces it; otherwise
    // the larger one stays until the timer reads it.
    inputMeter.store (held < 0.0f ? p : std::max (held, p), std::memory_order_relaxed);

    const float t = threshold.load (std::memory_order_relaxed);
    if (duckingEnabled.load (std::memory_order_relaxed))
    {
        float* g = gain.data;
        // Ducking works on a copy and runs before the gate, which overwrites m.
        std::copy (m, m + n, g);
        duckingPeak.process (g, n);
        duckingFollower.attackCoeff = attackCoeff.load (std::memory_order_relaxed);
        duckingFollower.releaseCoeff = releaseCoeff.load (std::memory_order_relaxed);
        duckingFollower.process (g, n);
        dynamics::applyDuckingLaw (g, n, 1.0f / t, duckingAmount.load (std::memory_order_relaxed));
        const float lowest = juce::FloatVectorOperations::findMinimum (g, n);
        const float kept = duckingMeter.load (std::memory_order_relaxed);
        // Gains do not exceed 1 for amounts of 0 or more, so a kept value above 1 can serve as the
        // restart mark.
        duckingMeter.store (kept > 1.0f ? lowest : std::min (kept, lowest), std::memory_order_relaxed);
        gainWritten = true;
    }
    else
        duckingMeter.store (1.0f, std::memory_order_relaxed);

    if (! transientEnabled.load (std::memory_order_relaxed))
        return;
    // From here m holds the held peak where the gate is open and 0 elsewhere.
    gate.process (m, n);
    const float rearm = rearmLevel.load (std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
    {
        // While armed is true, further hits are ignored until the level falls to rearm. With t =
        // 0.5 and rearm = 0.25, levels 0.6, 0.4, 0.2, 0.7 fire at 0 and 3. The sample that clears
        // the flag cannot fire as well, so offsets lie at least two apart, which is what bounds
        // their number to ceil(n / 2).
        if (armed && ! (m[i] > rearm))
            armed = false;
        else if (! armed && m[i] >= t)
        {
            armed = true;
            transientOffsets.push_back (i); // within the reserved ceil(n / 2)
        }
    }
}

float InputDynamics::readInputMeter() noexcept
{
    // The exchange reads and restarts in one atomic step, so no block can store a peak between the
    // two that would be lost.
    const float v = inputMeter.exchange (-1.0f);
    if (v >= 0.0f)
        lastInputMeterRead = v;
    return lastInputMeterRead;
}

float InputDynamics::readDuckingMeter() noexcept
{
    // The mark 2 lies outside the range of gains; reading it back means no block has stored a
    // value, and the last reading is returned again.
    const float v = duckingMeter.exchange (2.0f);
    if (v <= 1.0f)
        lastDuckingMeterRead = v;
    return lastDuckingMeterRead;
}

} // namespace kesh
