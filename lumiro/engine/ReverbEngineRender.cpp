// Rendering of the planned impulse response, the early reflections' taps and the analytic
// spectral preview of the reverb engine.
#include "lumiro/engine/ReverbEngine.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace kesh
{
namespace
{
std::atomic<bool> plainRendering { false };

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

void ReverbEngine::applyFadeWindow (float* const* channels, int numChannels, int32_t L, bool fadeIn, int32_t first, int32_t last)
{
    if (last < 0 || last > L)
        last = L;
    // Gain of index i: (1 + sign cos(pi (i + 1) / L)) / 2, sign -1 fading in and +1 out, with the
    // operations of cosPi (m is odd where m - 2 floor(m / 2) is not 0).
    const float sign = fadeIn ? -1.0f : 1.0f;
    const __m256 floatL = _mm256_set1_ps ((float) L);
    const __m256 half = _mm256_set1_ps (0.5f), one = _mm256_set1_ps (1.0f), two = _mm256_set1_ps (2.0f);
    const __m256 signs = _mm256_set1_ps (sign);
    const __m256 c0 = _mm256_set1_ps (-4.93479586f), c1 = _mm256_set1_ps (4.05846167f);
    const __m256 c2 = _mm256_set1_ps (-1.33215439f), c3 = _mm256_set1_ps (0.220173717f);
    const __m256 steps = _mm256_setr_ps (1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f);
    int32_t i = std::max (first, 0);
    for (; i + 8 <= last; i += 8)
    {
        // (float) (i + 1 .. i + 8), exact: segments are far shorter than 2^24 samples
        const __m256 theta = _mm256_div_ps (_mm256_add_ps (_mm256_set1_ps ((float) i), steps), floatL);
        const __m256 m = _mm256_round_ps (_mm256_add_ps (theta, half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256 y = _mm256_sub_ps (theta, m);
        const __m256 y2 = _mm256_mul_ps (y, y);
        __m256 c = _mm256_add_ps (c2, _mm256_mul_ps (y2, c3));
        c = _mm256_add_ps (c1, _mm256_mul_ps (y2, c));
        c = _mm256_add_ps (c0, _mm256_mul_ps (y2, c));
        c = _mm256_add_ps (one, _mm256_mul_ps (y2, c));
        const __m256 halfM = _mm256_round_ps (_mm256_mul_ps (m, half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256 odd = _mm256_cmp_ps (_mm256_sub_ps (m, _mm256_mul_ps (two, halfM)), _mm256_setzero_ps(), _CMP_NEQ_OQ);
        c = _mm256_xor_ps (c, _mm256_and_ps (odd, _mm256_set1_ps (-0.0f))); // -c for odd m
        const __m256 g = _mm256_mul_ps (_mm256_add_ps (one, _mm256_mul_ps (signs, c)), half);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* x = channels[ch] + i;
            _mm256_storeu_ps (x, _mm256_mul_ps (_mm256_loadu_ps (x), g));
        }
    }
    for (; i < last; ++i)
    {
        const float g = (1.0f + sign * cosPi ((float) (i + 1) / (float) L)) * 0.5f;
        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= g;
    }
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

float ReverbEngine::reflectionsOff() { return lumiro::property::reflectionsLevel.range->getMinValue(); }

float ReverbEngine::reflectionsLevelCurve (float dB)
{
    const float off = reflectionsOff(), top = lumiro::property::reflectionsLevel.range->getMaxValue();
    return levelCurve ((dB - off) / (top - off));
}

float ReverbEngine::reflectionsLevelCurve() const { return reflectionsLevelCurve (reflectionsLevel); }

bool ReverbEngine::reflectionsActive() const
{
    // A configuration outside the three rooms is refused: no reflections.
    return reflectionsLevel > reflectionsOff() && reflectionsConfig >= 0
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

void ReverbEngine::spectralTargets (const SpectralSettings& settings, kxvl_sos_coeffs* targets)
{
    designSpectralSections (settings, sampleRate, impulseResponse->peqAEnabled, impulseResponse->peqBEnabled, highCutDesigner,
                            lowCutDesigner, analogScratch);
    spectral::toDigitalSections (analogScratch, digitalScratch);
    // Every slot of the cascade gets a target: slots beyond the list ramp to the identity and
    // retire once settled, so a list that shrinks never drops a running section abruptly.
    for (int i = 0; i < DigitalSectionList::capacity; ++i)
        targets[i] = i < digitalScratch.count ? sectionCoefficients (digitalScratch.sections[i])
                                              : kxvl_sos_coeffs { 0.0, 0.0, 1.0, 0.0, 0.0 };
}

void ReverbEngine::installSpectralSections (const SpectralSettings& settings)
{
    kxvl_sos_coeffs targets[DigitalSectionList::capacity];
    spectralTargets (settings, targets);
    spectralCascade.setTargets (targets, DigitalSectionList::capacity);
}

ReverbEngine::NoiseTiming ReverbEngine::noiseTiming() const
{
    NoiseTiming timing;
    timing.preDelay = (int32_t) ((double) planPreDelay * 0.001 * sampleRate * preDelayFactor + 0.5);
    const CSplineEnvelope& densityEnvelope = envelope (density);
    if (! densityEnvelope.segments.empty())
    {
        timing.settledFrom = densityEnvelope.segments.back().endTime;
        timing.topWhenSettled = limitedDensity (envelopeValueAt (densityEnvelope, timing.settledFrom)) == 1.0f;
    }
    return timing;
}

float ReverbEngine::limitedDensity (float v)
{
    return std::min (std::max (std::isnan (v) ? 1.0f : v, 0.0f), 1.0f);
}

ReverbEngine::NoiseDensity ReverbEngine::noiseDensityAt (int position) const
{
    return noiseDensityAt (position, noiseTiming());
}

ReverbEngine::NoiseDensity ReverbEngine::noiseDensityAt (int position, const NoiseTiming& timing) const
{
    const float t0f = (float) (position - timing.preDelay) * msPerSample;
    NoiseDensity n;
    n.t0 = (double) t0f * timeFactor;
    const double t = std::max (n.t0, 0.0);

    // Inside the pre-delay, and where the volume is exactly 0, the density is at its top. Past the
    // density envelope's last piece its value costs no inversion; where it is at the top anyway
    // the volume need not be looked up.
    float v = 1.0f;
    if (n.t0 >= 0.0 && ! (timing.topWhenSettled && t >= timing.settledFrom))
    {
        const CSplineEnvelope& densityEnvelope = envelope (density);
        if (t >= timing.settledFrom)
        {
            v = envelopeValueAt (densityEnvelope, t);
            if (limitedDensity (v) != 1.0f && volumeAt (t) == 0.0f)
                v = 1.0f;
        }
        else
        {
            const CSplineEnvelope* lookups[2] = { &densityEnvelope, &envelope (volume) };
            const double times[2] = { t, t };
            float found[2];
            envelopeValuesAt (lookups, times, found, 2);
            v = found[1] == 0.0f ? 1.0f : found[0];
        }
    }
    v = limitedDensity (v);
    n.density = 5.0f + 11995.0f * v * v * v;
    const float q = (n.density - 6000.0f) / 6000.0f;
    n.jitter = std::min (std::max (0.5f + 0.5f * q * q, 0.0f), 1.0f);
    return n;
}

double ReverbEngine::noiseLevelTime (const NoiseDensity& n)
{
    if (! (n.t0 >= 0.0))
        return -1.0;
    const double t1 = n.t0 + 500.0 / n.density;
    return t1 > 0.0 ? t1 : -1.0;
}

float ReverbEngine::noiseGain (float volume) const
{
    return std::sqrt (60.0f / (float) sampleRate) * levelCurve (volume);
}

void ReverbEngine::updateNoiseSource (int position)
{
    const NoiseDensity n = noiseDensityAt (position);
    noise.jitter = n.jitter;
    const double t1 = noiseLevelTime (n);
    noise.configure (n.density, noiseGain (t1 >= 0.0 ? volumeAt (t1) : 0.0f));
}

void ReverbEngine::setPlainRendering (bool plain) noexcept
{
    plainRendering.store (plain, std::memory_order_relaxed);
}

void ReverbEngine::renderNoise (int channels, int32_t from, int32_t to, int32_t chunkStart)
{
    if (plainRendering.load (std::memory_order_relaxed))
    {
        // Every impulse with the settings of the position before it, then new settings.
        float out[2];
        for (int32_t p = from; p < to; ++p)
            if (noise.next (out))
            {
                if (channels == 1)
                    renderBuffers[0].data[p - chunkStart] += out[0] + out[1];
                else
                    for (int c = 0; c < 2; ++c)
                        renderBuffers[c].data[p - chunkStart] += out[c];
                updateNoiseSource (p);
            }
        return;
    }

    // Where the impulses fall and their signs depend on the density alone, their values also on
    // the volume half a mean impulse spacing later. The impulses are therefore placed first, each
    // new density configured at once, and their values follow in batches, the volume lookups
    // side by side. Impulse k takes the amplitude of the settings made after impulse k - 1
    // (setting 0: those in force before the batch), as next and updateNoiseSource give it.
    NoiseBatch& b = noiseBatch;
    constexpr int capacity = NoiseBatch::capacity;
    auto& placed = b.placed;
    auto& settings = b.settings;
    auto& cellWidths = b.cellWidths;
    auto& volumes = b.volumes;
    const CSplineEnvelope* volumeEnvelope = &envelope (volume);
    for (auto& v : volumes)
        v = volumeEnvelope;

    int count = 0;
    auto flush = [&] {
        // Settings 1 .. count: their levels from the volume at their level times.
        int lookups = 0;
        auto& times = b.times;
        auto& index = b.index;
        auto& levels = b.levels;
        for (int k = 1; k <= count; ++k)
        {
            levels[k] = 0.0f;
            const double t1 = noiseLevelTime (settings[k]);
            if (t1 >= 0.0)
            {
                index[lookups] = k;
                times[lookups++] = t1;
            }
        }
        auto& found = b.found;
        envelopeValuesAt (volumes, times, found, lookups);
        for (int j = 0; j < lookups; ++j)
            levels[index[j]] = found[j];
        auto& gains = b.gains;
        auto& amplitudes = b.amplitudes;
        amplitudes[0] = noise.amplitude;
        for (int k = 1; k <= count; ++k)
        {
            gains[k] = noiseGain (levels[k]);
            amplitudes[k] = ImpulseNoiseSource::amplitudeFor (cellWidths[k], gains[k]);
        }
        // One channel takes the impulses of both outputs.
        for (int k = 0; k < count; ++k)
        {
            const NoiseBatch::Placed& i = placed[k];
            renderBuffers[channels == 1 ? 0 : i.channel].data[i.position - chunkStart]
                += ImpulseNoiseSource::impulseValue (amplitudes[i.setting], i.positive);
        }
        if (count > 0)
        {
            noise.gain = gains[count];
            noise.amplitude = amplitudes[count];
        }
        count = 0;
    };

    const NoiseTiming timing = noiseTiming();
    for (int32_t p = from; p < to; ++p)
    {
        p += noise.skipQuiet (to - p);
        if (p >= to)
            break;
        int c = 0;
        bool positive = false;
        if (! noise.nextImpulse (c, positive))
            continue;
        placed[count] = { p, (int16_t) count, (uint8_t) c, positive };
        const NoiseDensity n = noiseDensityAt (p, timing);
        noise.jitter = n.jitter;
        noise.configureDensity (n.density);
        ++count;
        cellWidths[count] = noise.cellWidth;
        settings[count] = n;
        if (count == capacity)
            flush();
    }
    flush();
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
    // The settings are read every chunk; chunks whose settings do not change run through the
    // cascade in one call, except while a section whose target is the identity still runs (a
    // call ends by retiring those that have settled: there every chunk keeps its own call).
    const double p = preDelayPosition();
    int32_t runFrom = from;
    auto filterTo = [&] (int32_t end) {
        if (end <= runFrom)
            return;
        float* ptrs[2] = { renderBuffers[0].data + (runFrom - chunkStart),
                           channels == 2 ? renderBuffers[1].data + (runFrom - chunkStart) : nullptr };
        spectralCascade.process (ptrs, end - runFrom, channels);
        runFrom = end;
    };
    for (int32_t c = from; c < to; c += spectralChunk)
    {
        const double tc = std::max ((c - p) * msPerSample * timeFactor, 0.0);
        const SpectralSettings s = spectralSettingsAt (tc);
        if (s != currentSpectralSettings)
        {
            filterTo (c);
            currentSpectralSettings = s;
            installSpectralSections (s);
        }
        else if (spectralCascade.hasRunningIdentity() || plainRendering.load (std::memory_order_relaxed))
        {
            filterTo (c);
        }
    }
    filterTo (to);
}

bool ReverbEngine::beginSegment (SegmentPlan& plan, int channels)
{
    // Its response is written as rendering reaches it (the overlap with the segment before while
    // that one is rendered); a segment wholly inside the pre-delay is silence and holds none.
    const SegmentBoundaries& s = plan.bounds;
    const int32_t length = s.end <= preDelaySamples ? 0 : s.length();
    plan.rendered[0] = plan.rendered[1] = ResponseSpan();
    const int64_t room = ((int64_t) length + 15) & ~(int64_t) 15;
    if (length <= 0)
        return true;
    int64_t capacity = responseStore[0].capacity;
    for (int c = 1; c < channels; ++c)
        capacity = std::min<int64_t> (capacity, responseStore[c].capacity);
    // The store is a ring in plan order: the oldest response held (if any) starts at tail, the
    // newest ends at responsesUsed.
    int64_t tail = -1;
    for (int i = responsesHeldFrom; i < segmentsBegun && tail < 0; ++i)
        if (segmentPlans[(size_t) i]->rendered[0].size > 0)
            tail = segmentPlans[(size_t) i]->rendered[0].data - responseStore[0].data;
    int64_t at = -1;
    if (tail < 0)
        at = room <= capacity ? 0 : -1;
    else if (tail < responsesUsed)
        at = responsesUsed + room <= capacity ? responsesUsed : (room <= tail ? 0 : -1);
    else
        at = responsesUsed + room <= tail ? responsesUsed : -1;
    if (at < 0)
        return tail < 0; // the loads of responses held have to end first (or memory ran out: none)
    for (int c = 0; c < channels; ++c)
        plan.rendered[c] = { responseStore[c].data + at, length };
    responsesUsed = at + room;
    return true;
}

bool ReverbEngine::beginNextSegment (int channels)
{
    if (segmentsBegun >= segmentCount)
        return true;
    if (! beginSegment (*segmentPlans[(size_t) segmentsBegun], channels))
        return false;
    ++segmentsBegun;
    return true;
}

void ReverbEngine::releaseLoadedResponses()
{
    // Once no load is pending, every segment handed to the bank has been transformed: its
    // response is no longer read.
    if (! responsesRing || loadCursor < 0 || segmentBank->hasPendingLoads())
        return;
    const int upTo = std::min (loadCursor, segmentsBegun);
    for (; responsesHeldFrom < upTo; ++responsesHeldFrom)
    {
        SegmentPlan& plan = *segmentPlans[(size_t) responsesHeldFrom];
        plan.rendered[0] = plan.rendered[1] = ResponseSpan();
    }
}

void ReverbEngine::windowInto (SegmentPlan& plan, int channels, int32_t from, int32_t to, int32_t chunkStart)
{
    // The finished response of a segment: its samples times its fade-in and fade-out windows.
    const SegmentBoundaries& s = plan.bounds;
    from = std::max (from, s.start);
    to = std::min (to, s.end);
    if (from >= to || plan.rendered[0].size < s.length())
        return;
    float* heads[2] = {};
    float* tails[2] = {};
    int windowed = 0;
    for (int c = 0; c < channels; ++c)
    {
        if (plan.rendered[c].size < s.length())
            continue; // out of memory: the segment keeps no response
        float* out = plan.rendered[c].data;
        std::memcpy (out + (from - s.start), renderBuffers[c].data + (from - chunkStart), sizeof (float) * (size_t) (to - from));
        heads[windowed] = out;
        tails[windowed++] = out + (s.fadeOutStart - s.start);
    }
    // The windows' samples within [from, to).
    if (from < s.fadeInEnd)
        applyFadeWindow (heads, windowed, s.fadeInEnd - s.start, true, from - s.start, to - s.start);
    if (to > s.fadeOutStart)
        applyFadeWindow (tails, windowed, s.end - s.fadeOutStart, false, std::max (from, s.fadeOutStart) - s.fadeOutStart,
                         to - s.fadeOutStart);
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
    releaseLoadedResponses();
    while (d < g)
    {
        // The segment's storage first (rendering waits while the ring holds no room for it).
        if (segmentsBegun <= renderSegmentIndex && ! beginNextSegment (channels))
            break;
        // One chunk: within the segment and the render buffers, and up to the next segment's
        // start while that has no storage yet.
        int32_t e = std::min ({ seg->bounds.end, g, d + chunkCapacity });
        SegmentPlan* next = renderSegmentIndex + 1 < segmentCount ? segmentPlans[(size_t) renderSegmentIndex + 1].get() : nullptr;
        if (next != nullptr && e > next->bounds.start && segmentsBegun <= renderSegmentIndex + 1
            && ! beginNextSegment (channels))
        {
            if (next->bounds.start <= d)
                break;
            e = next->bounds.start;
            next = nullptr;
        }
        for (int c = 0; c < channels; ++c)
        {
            renderBuffers[c].resize (e - d);
            renderBuffers[c].clear();
        }

        if (reflections)
            renderReflections (channels, d, e, d);

        renderNoise (channels, d, e, d);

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
        if (next != nullptr && e > next->bounds.start)
            windowInto (*next, channels, d, e, d);

        d = e;
        if (e >= seg->bounds.end)
        {
            // Finished (a following segment that ends here too is finished with it; one that
            // starts later gets its storage at the top of the loop).
            while (renderSegmentIndex < segmentCount)
            {
                ++renderSegmentIndex;
                if (renderSegmentIndex >= segmentCount)
                    break;
                seg = segmentPlans[(size_t) renderSegmentIndex].get();
                if (e < seg->bounds.end)
                    break;
                if (segmentsBegun <= renderSegmentIndex)
                    beginNextSegment (channels); // (no samples: never waits)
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
