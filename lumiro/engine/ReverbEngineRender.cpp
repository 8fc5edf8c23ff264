// Rendering of the planned impulse response, the early reflections' taps and the analytic
// spectral preview of the reverb engine.
#include "lumiro/engine/ReverbEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kesh
{
namespace
{
// cos(pi theta) with exact values at the integers: theta = m + y, -0.5 <= y < 0.5.
float cosPi (float theta)
{
    const float m = std::floor (theta + 0.5f);
    const float y = theta - m;
    const float y2 = y * y;
    const float c = 1.0f + y2 * (-4.93479586f + y2 * (4.05846167f + y2 * (-1.33215439f + y2 * 0.220173717f)));
    return (((int64_t) m) & 1) != 0 ? -c : c;
}
} // namespace

float ReverbEngine::fadeInGain (int i, int F)
{
    return (1.0f - cosPi ((float) (i + 1) / (float) F)) * 0.5f;
}

float ReverbEngine::fadeOutGain (int i, int G)
{
    return (1.0f + cosPi ((float) (i + 1) / (float) G)) * 0.5f;
}

float ReverbEngine::levelCurve (float x)
{
    if (! (x > 0.0f))
        return 0.0f;
    x = std::min (x, 1.0f);
    const float x2 = x * x;
    const float x4 = x2 * x2;
    return ((3.026927f * x - 4.784208f) * x2 + (3.5230207f * x - 1.0153723f)) * x4
         + ((0.23429306f * x + 0.0052235373f) * x2 + 0.010115712f * x);
}

float ReverbEngine::reflectionsLevelCurve() const
{
    return levelCurve ((reflectionsLevel - reflectionsLevelMin) / (0.0f - reflectionsLevelMin));
}

bool ReverbEngine::reflectionsActive() const
{
    // A configuration outside the three rooms is refused: no reflections.
    return reflectionsLevel > reflectionsLevelMin && reflectionsConfig >= 0
        && reflectionsConfig < EarlyReflectionsGenerator::roomCount;
}

void ReverbEngine::updateEarlyReflections()
{
    EarlyReflectionsGenerator::generate (numChannels, (float) sampleRate, preDelay, roomSize,
                                         reflectionsLevelCurve(), reflectionsConfig, earlyReflections,
                                         reflectionTaps, reflectionPoints);
}

float ReverbEngine::volumeAt (double timeMs) const
{
    return envelopeValueAt (envelope (volume), timeMs);
}

SpectralSettings ReverbEngine::spectralSettingsAt (double t) const
{
    auto v = [&] (int e) { return envelopeValueAt (envelope (e), t); };
    SpectralSettings s;
    s.highCutFreq = spectral::frequencyOf (v (highCut));
    s.highCutPoles = spectral::poleCountOf (v (highCutPoles));
    s.lowCutFreq = spectral::frequencyOf (v (lowCut));
    s.lowCutPoles = spectral::poleCountOf (v (lowCutPoles));
    if (impulseResponse->peqAEnabled)
    {
        s.peqAFreq = spectral::frequencyOf (v (peqAFreq));
        s.peqAGain = -40.0f + 80.0f * v (peqAGain);
        s.peqABandwidth = v (peqABandwidth);
    }
    if (impulseResponse->peqBEnabled)
    {
        s.peqBFreq = spectral::frequencyOf (v (peqBFreq));
        s.peqBGain = -40.0f + 80.0f * v (peqBGain);
        s.peqBBandwidth = v (peqBBandwidth);
    }
    return s;
}

void ReverbEngine::installSpectralSections (const SpectralSettings& settings)
{
    designSpectralSections (settings, sampleRate, impulseResponse->peqAEnabled, impulseResponse->peqBEnabled, highCutDesigner,
                            lowCutDesigner, analogScratch);
    spectral::toDigitalSections (analogScratch, digitalScratch);
    // Every slot of the cascade gets a target: slots beyond the list ramp to the identity and
    // retire once settled, so a list that shrinks never drops a running section abruptly.
    kxvl_sos_coeffs targets[DigitalSectionList::capacity];
    for (int i = 0; i < DigitalSectionList::capacity; ++i)
        targets[i] = i < digitalScratch.count ? sectionCoefficients (digitalScratch.sections[i])
                                              : kxvl_sos_coeffs { 0.0, 0.0, 1.0, 0.0, 0.0 };
    spectralCascade.setTargets (targets, DigitalSectionList::capacity);
}

void ReverbEngine::updateNoiseSource (int position)
{
    const int32_t p = (int32_t) ((double) planPreDelay * 0.001 * sampleRate * preDelayFactor + 0.5);
    const float t0f = (float) (position - p) * msPerSample;
    const double t0 = (double) t0f * timeFactor;
    const double t = std::max (t0, 0.0);

    float v = envelopeValueAt (envelope (density), t);
    if (t0 < 0.0 || volumeAt (t) == 0.0f)
        v = 1.0f;
    v = std::min (std::max (std::isnan (v) ? 1.0f : v, 0.0f), 1.0f);
    const float d = 5.0f + 11995.0f * v * v * v;
    const float q = (d - 6000.0f) / 6000.0f;
    noise.jitter = std::min (std::max (0.5f + 0.5f * q * q, 0.0f), 1.0f);

    float a = 0.0f;
    if (t0 >= 0.0)
    {
        const double t1 = t0 + 500.0 / d;
        if (t1 > 0.0)
            a = volumeAt (t1);
    }
    const float gain = std::sqrt (60.0f / (float) sampleRate) * levelCurve (a);
    noise.configure (d, gain);
}

void ReverbEngine::renderImpulseResponseMono (int n) { renderImpulseResponse (n, 1); }
void ReverbEngine::renderImpulseResponseStereo (int n) { renderImpulseResponse (n, 2); }

void ReverbEngine::renderReflections (int channels, int32_t from, int32_t to, int32_t chunkStart)
{
    for (int c = 0; c < channels; ++c)
    {
        float* const buffer = renderBuffers[c].data; // holds the chunk from chunkStart on
        for (const ReflectionRenderTap& tap : earlyReflections[c].taps)
        {
            const int64_t first = (int64_t) tap.position + preDelaySamples;
            const int64_t lo = std::max<int64_t> (first, from);
            const int64_t hi = std::min<int64_t> (first + tap.length, to);
            if (lo >= hi)
                continue;
            int64_t k = lo - first;
            float* const out = buffer + (lo - chunkStart);
            int64_t pos = 0;
            const int64_t count = hi - lo;
            if (k == 0)
            {
                out[pos++] += tap.a;
                ++k;
            }
            if (pos >= count)
                continue;
            const double r = tap.powers[1];
            // Value at index k >= 1: r^(k-1) (a r + b).
            double cur = ((double) tap.a * r + tap.b) * std::pow (r, (double) (k - 1));
            for (; pos + 8 <= count; pos += 8)
            {
                for (int j = 0; j < 8; ++j)
                    out[pos + j] += (float) (cur * tap.powers[j]);
                cur *= tap.powers[8];
            }
            if (pos + 4 <= count)
            {
                for (int j = 0; j < 4; ++j)
                    out[pos + j] += (float) (cur * tap.powers[j]);
                cur *= tap.powers[4];
                pos += 4;
            }
            for (; pos < count; ++pos)
            {
                out[pos] += (float) cur;
                cur *= r;
            }
        }
    }
}

void ReverbEngine::shapeSpectrum (int channels, int32_t from, int32_t to, int32_t chunkStart)
{
    const double p = preDelayPosition();
    for (int32_t c = from; c < to; c += spectralChunk)
    {
        const int32_t len = std::min (spectralChunk, to - c);
        const double tc = std::max ((c - p) * msPerSample * timeFactor, 0.0);
        const SpectralSettings s = spectralSettingsAt (tc);
        if (s != currentSpectralSettings)
        {
            currentSpectralSettings = s;
            installSpectralSections (s);
        }
        float* ptrs[2] = { renderBuffers[0].data + (c - chunkStart),
                           channels == 2 ? renderBuffers[1].data + (c - chunkStart) : nullptr };
        spectralCascade.process (ptrs, len, channels);
    }
}

void ReverbEngine::beginSegment (SegmentPlan& plan, int channels)
{
    // Its response is written as rendering reaches it (the overlap with the segment before while
    // that one is rendered); a segment wholly inside the pre-delay is silence and holds none.
    const SegmentBoundaries& s = plan.bounds;
    const int32_t length = s.end <= preDelaySamples ? 0 : s.length();
    plan.rendered[0] = plan.rendered[1] = ResponseSpan();
    const int64_t room = ((int64_t) length + 15) & ~(int64_t) 15;
    if (length <= 0)
        return;
    for (int c = 0; c < channels; ++c)
        if (responsesUsed + room > responseStore[c].capacity)
            return; // out of memory: the segment keeps no response
    for (int c = 0; c < channels; ++c)
        plan.rendered[c] = { responseStore[c].data + responsesUsed, length };
    responsesUsed += room;
}

void ReverbEngine::windowInto (SegmentPlan& plan, int channels, int32_t from, int32_t to, int32_t chunkStart)
{
    // The finished response of a segment: its samples times its fade-in and fade-out windows.
    const SegmentBoundaries& s = plan.bounds;
    from = std::max (from, s.start);
    to = std::min (to, s.end);
    if (from >= to || plan.rendered[0].size < s.length())
        return;
    const int32_t fadeIn = s.fadeInEnd - s.start;
    const int32_t fadeOut = s.end - s.fadeOutStart;
    for (int c = 0; c < channels; ++c)
    {
        if (plan.rendered[c].size < s.length())
            continue; // out of memory: the segment keeps no response
        float* out = plan.rendered[c].data;
        const float* in = renderBuffers[c].data;
        for (int32_t p = from; p < to; ++p)
        {
            float x = in[p - chunkStart];
            if (p < s.fadeInEnd)
                x *= fadeInGain (p - s.start, fadeIn);
            if (p >= s.fadeOutStart)
                x *= fadeOutGain (p - s.fadeOutStart, fadeOut);
            out[p - s.start] = x;
        }
    }
}

void ReverbEngine::renderImpulseResponse (int n, int channels)
{
    if (renderSegmentIndex < 0 || renderSegmentIndex >= segmentCount || n <= 0)
        return;
    channels = std::min (channels, numChannels);
    SegmentPlan* seg = segmentPlans[(size_t) renderSegmentIndex].get();
    int32_t d = renderPosition;
    const int32_t g = (int32_t) std::min<int64_t> (totalLength, (int64_t) d + n);
    if (d >= g)
        return;
    const int32_t chunkCapacity = std::min (renderBuffers[0].capacity, channels == 2 ? renderBuffers[1].capacity : renderBuffers[0].capacity);
    if (chunkCapacity <= 0)
        return;

    const int32_t fadeLength = (int32_t) (0.1 * sampleRate + 0.5);
    const bool reflections = reflectionsActive();
    while (d < g)
    {
        // One chunk: within the segment and the render buffers.
        const int32_t e = std::min ({ seg->bounds.end, g, d + chunkCapacity });
        for (int c = 0; c < channels; ++c)
        {
            renderBuffers[c].resize (e - d);
            renderBuffers[c].clear();
        }

        if (reflections)
            renderReflections (channels, d, e, d);

        float out[2];
        if (channels == 1)
        {
            float* buf = renderBuffers[0].data;
            for (int32_t p = d; p < e; ++p)
                if (noise.next (out))
                {
                    buf[p - d] += out[0] + out[1];
                    updateNoiseSource (p);
                }
        }
        else
        {
            float* left = renderBuffers[0].data;
            float* right = renderBuffers[1].data;
            for (int32_t p = d; p < e; ++p)
                if (noise.next (out))
                {
                    left[p - d] += out[0];
                    right[p - d] += out[1];
                    updateNoiseSource (p);
                }
        }

        shapeSpectrum (channels, d, e, d);

        if (totalLength - fadeLength < e && fadeLength > 0)
        {
            const float inv = 1.0f / (float) fadeLength;
            for (int c = 0; c < channels; ++c)
            {
                float* buf = renderBuffers[c].data;
                for (int32_t p = std::max (d, totalLength - fadeLength); p < e; ++p)
                {
                    const float x = std::min ((float) (totalLength - p) * inv, 1.0f);
                    buf[p - d] *= (3.0f - 2.0f * x) * x * x;
                }
            }
        }

        // The chunk's samples are final: into the segment, and into the next one where they
        // overlap it.
        windowInto (*seg, channels, d, e, d);
        if (renderSegmentIndex + 1 < segmentCount)
        {
            SegmentPlan& next = *segmentPlans[(size_t) renderSegmentIndex + 1];
            if (e > next.bounds.start)
            {
                if (d <= next.bounds.start)
                    beginSegment (next, channels); // the first of its samples
                windowInto (next, channels, d, e, d);
            }
        }

        d = e;
        if (e >= seg->bounds.end)
        {
            // Finished (a following segment that ends here too is finished with it).
            while (renderSegmentIndex < segmentCount)
            {
                ++renderSegmentIndex;
                if (renderSegmentIndex >= segmentCount)
                    break;
                seg = segmentPlans[(size_t) renderSegmentIndex].get();
                if (seg->bounds.start >= d)
                    beginSegment (*seg, channels); // (no overlap began it)
                if (e < seg->bounds.end)
                    break;
            }
        }
        if (renderSegmentIndex >= segmentCount)
            break;
    }
    renderPosition = d;
    if (d >= totalLength)
        renderSegmentIndex = segmentCount;
}

void ReverbEngine::applySpectralShapeAt (double timeMs, const float* frequencies, int count,
                                         float* magnitudes) const
{
    if (frequencies == nullptr || magnitudes == nullptr || count <= 0)
        return;
    if (! (timeMs >= 0.0))
        timeMs = 0.0;
    constexpr double referenceRate = 2.0833333333333333e-5; // 1 / 48 kHz
    auto v = [&] (int e) { return envelopeValueAt (envelope (e), timeMs); };

    auto cut = [&] (int freqEnvelope, int polesEnvelope, int32_t wholeType, int32_t fractionalType) {
        const float n = spectral::poleCountOf (v (polesEnvelope));
        if (! (n > 0.0f))
            return;
        const kxvl_shape_params shape { n >= 1.0f ? wholeType : fractionalType, n,
                                        (float) (spectral::frequencyOf (v (freqEnvelope)) * referenceRate),
                                        1.0f, 1.0f };
        kxvl_shape_apply_real (&shape, frequencies, magnitudes, (size_t) count);
    };
    cut (highCut, highCutPoles, KXVL_SHAPE_LOWPASS, KXVL_SHAPE_FRAC_LOWPASS);
    cut (lowCut, lowCutPoles, KXVL_SHAPE_HIGHPASS, KXVL_SHAPE_FRAC_HIGHPASS);

    PoleZeroList<2> bells;
    int sections = 0;
    auto bell = [&] (int f, int gain, int bw) {
        bells.sections[sections++] = spectral::peakingSection (
            spectral::frequencyOf (v (f)) * referenceRate, -40.0 + 80.0 * v (gain),
            spectral::bandwidthOctavesOf (v (bw)));
    };
    if (impulseResponse->peqAEnabled)
        bell (peqAFreq, peqAGain, peqABandwidth);
    if (impulseResponse->peqBEnabled)
        bell (peqBFreq, peqBGain, peqBBandwidth);
    bells.count = 2 * sections;
    kxvl_analog_section analog[2];
    const int converted = sections > 0 ? bells.toAnalogSections (analog) : 0;
    kxvl_sos_apply_analog_power (analog, (size_t) converted, frequencies, magnitudes, (size_t) count);
}
} // namespace kesh
