// Impulse-response rendering: the velvet impulse noise, reproducibility, how the rendered level
// and decay follow the volume envelope, the pre-delay, the end fade and the segment windows.
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

namespace
{
using namespace kesh;
using enginetest::Settings;

// Every impulse of a source run for n samples: (sample, channel, value).
struct Impulse
{
    int sample;
    int channel;
    float value;
};

std::vector<Impulse> runNoise (ImpulseNoiseSource& s, int n, float density)
{
    std::vector<Impulse> out;
    for (int i = 0; i < n; ++i)
    {
        float v[2];
        if (s.next (v))
        {
            const int c = v[0] != 0.0f ? 0 : 1;
            out.push_back ({ i, c, v[c] });
            s.jitter = std::min (std::max (0.5f + 0.5f * std::pow ((density - 6000.0f) / 6000.0f, 2.0f), 0.0f), 1.0f);
            s.configure (density, 1.0f);
        }
    }
    return out;
}

int longestRun (const std::vector<float>& signs)
{
    int best = 0, run = 0;
    for (size_t i = 0; i < signs.size(); ++i)
    {
        run = (i > 0 && (signs[i] > 0) == (signs[i - 1] > 0)) ? run + 1 : 1;
        best = std::max (best, run);
    }
    return best;
}

TEST (EngineNoise, GapsNeverRepeatAndSignRunsStayShort)
{
    for (const float density : { 200.0f, 1500.0f, 6000.0f, 12000.0f })
    {
        ImpulseNoiseSource s;
        s.reset (12345, 48000.0);
        s.jitter = 0.5f;
        s.configure (density, 1.0f);
        const std::vector<Impulse> imp = runNoise (s, 480000, density);
        ASSERT_GT (imp.size(), 100u);

        int previousGap = -1;
        for (size_t i = 1; i < imp.size(); ++i)
        {
            const int gap = imp[i].sample - imp[i - 1].sample;
            EXPECT_NE (gap, previousGap) << "density " << density << " impulse " << i;
            previousGap = gap;
        }
        std::vector<float> all, perChannel[2];
        for (const Impulse& m : imp)
        {
            all.push_back (m.value);
            perChannel[m.channel].push_back (m.value);
        }
        EXPECT_LE (longestRun (perChannel[0]), 6) << density;
        EXPECT_LE (longestRun (perChannel[1]), 6) << density;
        EXPECT_LE (longestRun (all), 6) << density;
        // Impulses alternate between the outputs, and the mean rate is the density.
        EXPECT_NEAR ((double) imp.size() / 10.0, density, density * 0.02 + 1.0);
    }
}

TEST (EngineRender, SameSeedGivesIdenticalSegments)
{
    Settings s = enginetest::defaults();
    s.seed = 987654;
    s.reflectionsLevel = -10.0f;
    s.peqA = true;
    ReverbEngine a, b, c;
    for (ReverbEngine* e : { &a, &b, &c })
    {
        Settings t = s;
        if (e == &c)
            t.seed = 987655;
        enginetest::publish (*e, t);
        inspect (*e).keepFinishedResponses();
        e->prepare (48000.0, 512, 2);
        enginetest::renderAll (*e, 768);
    }
    ASSERT_EQ (inspect (a).getSegmentCount(), inspect (b).getSegmentCount());
    bool differs = false;
    for (int i = 0; i < inspect (a).getSegmentCount(); ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const ResponseSpan& x = inspect (a).getSegmentPlan (i).rendered[ch];
            const ResponseSpan& y = inspect (b).getSegmentPlan (i).rendered[ch];
            const ResponseSpan& z = inspect (c).getSegmentPlan (i).rendered[ch];
            ASSERT_EQ (x.size, y.size);
            EXPECT_EQ (std::memcmp (x.data, y.data, sizeof (float) * (size_t) x.size), 0) << "segment " << i;
            differs = differs || std::memcmp (x.data, z.data, sizeof (float) * (size_t) x.size) != 0;
        }
    EXPECT_TRUE (differs);
}

// A re-plan keeps what the plan before made from inputs it shares (the reflections' taps, the
// colour at the first sample); whatever input changes, the new plan renders what a plan from
// entirely other settings before it renders.
TEST (EngineRender, ARePlanRendersAsAfterEntirelyOtherSettings)
{
    Settings base = enginetest::defaults();
    base.envelopes[ReverbEngine::volume] = enginetest::corners ({ { 0, 0.7 }, { 400, 0 } });
    base.reflectionsLevel = -6.0f;
    base.reflectionsConfig = 0;
    base.roomSize = 20.0f;
    base.preDelayMs = 10.0f;
    Settings other = base; // (differs from every plan below in every input a re-plan can keep)
    other.reflectionsLevel = -3.0f;
    other.reflectionsConfig = 1;
    other.roomSize = 45.0f;
    other.preDelayMs = 40.0f;
    other.envelopes[ReverbEngine::highCut] = enginetest::corners ({ { 0, 0.5 }, { 400, 0.3 } });
    struct Change
    {
        const char* what;
        void (*apply) (Settings&);
    };
    const Change changes[] = {
        { "volume only", [] (Settings& s) { s.envelopes[ReverbEngine::volume] = enginetest::corners ({ { 0, 0.7 }, { 700, 0 } }); } },
        { "room size", [] (Settings& s) { s.roomSize = 30.0f; } },
        { "pre-delay", [] (Settings& s) { s.preDelayMs = 25.0f; } },
        { "reflections level", [] (Settings& s) { s.reflectionsLevel = -20.0f; } },
        { "room", [] (Settings& s) { s.reflectionsConfig = 2; } },
        { "reflections off", [] (Settings& s) { s.reflectionsLevel = -60.0f; } },
        { "high cut at the start", [] (Settings& s) { s.envelopes[ReverbEngine::highCut] = enginetest::corners ({ { 0, 0.7 }, { 400, 0.3 } }); } },
        { "equaliser on", [] (Settings& s) { s.peqA = true; } },
    };
    for (const Change& change : changes)
    {
        Settings next = base;
        change.apply (next);
        ReverbEngine replanned, reference;
        for (ReverbEngine* e : { &replanned, &reference })
        {
            inspect (*e).keepFinishedResponses();
            enginetest::publish (*e, e == &reference ? other : base);
            e->prepare (48000.0, 512, 2);
            enginetest::renderAll (*e);
            enginetest::publish (*e, next);
            enginetest::pullAndPlan (*e);
            enginetest::renderAll (*e);
        }
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (enginetest::assemble (replanned, c), enginetest::assemble (reference, c)) << change.what << ", channel " << c;
    }
}

// Rendering with its short cuts (noise placed first and valued in batches, chunks of unchanged
// colour in one cascade call) gives exactly the samples of plain rendering (every impulse's
// settings one at a time, one cascade call per chunk): densities that move all along or sit at
// the top, a volume that touches 0 (the top density there), a long pre-delay, a colour that sweeps
// and then holds, one and two channels, other rates, and render calls that end anywhere (a
// sample, odd counts, long ones past the batch size).
TEST (EngineRender, ShortCutsRenderThePlainSamples)
{
    using enginetest::corners;
    struct Case
    {
        const char* name;
        Settings settings;
        double rate;
        int channels;
        int step;
    };
    Settings moving = enginetest::plainNoise (corners ({ { 0, 0.9 }, { 300, 0.5 }, { 600, 0.0 }, { 700, 0.6 }, { 1200, 0.0 } }));
    moving.envelopes[ReverbEngine::density] = { { 0, 0.2, 0.0f, 0.0f }, { 500, 0.8, 0.5f, 0.0f }, { 1000, 0.4, 0.0f, 0.0f } };
    moving.preDelayMs = 37.0f;
    moving.seed = 4242;
    Settings defaults = enginetest::defaults();
    defaults.reflectionsLevel = -12.0f;
    defaults.peqA = defaults.peqB = true;
    const Case cases[] = {
        { "defaults, stereo", defaults, 48000.0, 2, 768 },
        { "defaults, mono, single samples", defaults, 48000.0, 1, 1 },
        { "moving density, stereo, 44.1 kHz", moving, 44100.0, 2, 333 },
        { "moving density, mono, 96 kHz", moving, 96000.0, 1, 100000 },
    };
    for (const Case& c : cases)
    {
        std::vector<float> rendered[2][2];
        for (const bool batched : { true, false })
        {
            EngineInspection::setPlainRendering (! batched);
            ReverbEngine engine;
            enginetest::publish (engine, c.settings);
            inspect (engine).keepFinishedResponses();
            engine.prepare (c.rate, 512, c.channels);
            enginetest::pullAndPlan (engine);
            enginetest::renderAll (engine, c.step);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < inspect (engine).getSegmentCount(); ++i)
                {
                    const ResponseSpan& b = inspect (engine).getSegmentPlan (i).rendered[ch];
                    rendered[batched][ch].insert (rendered[batched][ch].end(), b.data, b.data + b.size);
                }
        }
        EngineInspection::setPlainRendering (false);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            ASSERT_EQ (rendered[0][ch].size(), rendered[1][ch].size()) << c.name;
            ASSERT_GT (rendered[0][ch].size(), 10000u) << c.name;
            EXPECT_EQ (std::memcmp (rendered[0][ch].data(), rendered[1][ch].data(), sizeof (float) * rendered[0][ch].size()), 0)
                << c.name << ", channel " << ch;
        }
    }
}

// Energy of the response in windows against the volume envelope's level, and the decay time
// of the Schroeder integral against the one the envelope implies.
TEST (EngineRender, LevelAndDecayFollowTheVolumeEnvelope)
{
    Settings s = enginetest::plainNoise (enginetest::corners ({ { 0, 1.0 }, { 2000, 0 } }));
    s.preDelayMs = 0.0f;
    ReverbEngine engine;
    enginetest::publish (engine, s);
    inspect (engine).keepFinishedResponses();
    engine.prepare (48000.0, 512, 1);
    enginetest::renderAll (engine, 1000);
    const std::vector<double> h = enginetest::assemble (engine, 0);
    ASSERT_EQ ((int) h.size(), (int) (48000 * 2.1 + 0.5));

    auto expectedLevel = [] (double tMs) {
        return (double) EngineInspection::levelCurve ((float) std::max (1.0 - tMs / 2000.0, 0.0));
    };
    // 50 ms windows while the level is above -50 dB: RMS in dB against the level curve plus the
    // constant the noise rule gives (energy per second 40 L^2).
    const int w = 2400;
    const double offsetDb = 10.0 * std::log10 (40.0 / 48000.0);
    int windows = 0;
    for (int start = 0; start + w <= (int) h.size(); start += w)
    {
        const double centreMs = (start + w / 2) / 48.0;
        const double level = expectedLevel (centreMs);
        if (level < 0.00316)
            break;
        double e = 0.0;
        for (int i = start; i < start + w; ++i)
            e += h[(size_t) i] * h[(size_t) i];
        // The mean of L^2 over the window, not L^2 at its centre.
        double expected = 0.0;
        for (int i = start; i < start + w; ++i)
            expected += std::pow (expectedLevel (i / 48.0), 2.0);
        const double rmsDb = 10.0 * std::log10 (e / w);
        const double wantDb = 10.0 * std::log10 (expected / w) + offsetDb;
        EXPECT_NEAR (rmsDb, wantDb, 1.5) << "window at " << centreMs << " ms";
        ++windows;
    }
    EXPECT_GT (windows, 20);

    // Schroeder backward integrals of the rendered and of the expected energy; RT60 from the
    // slope between -5 and -25 dB.
    auto rt60 = [] (const std::vector<double>& energy) {
        std::vector<double> sch (energy.size());
        double acc = 0.0;
        for (size_t i = energy.size(); i-- > 0;)
            sch[i] = acc += energy[i];
        const double total = sch[0];
        double t5 = -1.0, t25 = -1.0;
        for (size_t i = 0; i < sch.size(); ++i)
        {
            const double db = 10.0 * std::log10 (sch[i] / total);
            if (t5 < 0.0 && db <= -5.0)
                t5 = (double) i;
            if (t25 < 0.0 && db <= -25.0)
            {
                t25 = (double) i;
                break;
            }
        }
        return (t25 - t5) * 3.0 / 48000.0;
    };
    std::vector<double> rendered (h.size()), expected (h.size());
    for (size_t i = 0; i < h.size(); ++i)
    {
        rendered[i] = h[i] * h[i];
        expected[i] = std::pow (expectedLevel (i / 48.0), 2.0);
    }
    const double want = rt60 (expected);
    EXPECT_NEAR (rt60 (rendered), want, 0.05 * want);
}

TEST (EngineRender, PreDelayIsSilentAndTheEndFadesOut)
{
    Settings s = enginetest::plainNoise (enginetest::corners ({ { 0, 0.9 }, { 600, 0.9 } }));
    s.preDelayMs = 25.0f;
    ReverbEngine engine;
    enginetest::publish (engine, s);
    inspect (engine).keepFinishedResponses();
    engine.prepare (48000.0, 256, 2);
    enginetest::renderAll (engine, 384);
    ASSERT_EQ (inspect (engine).getPreDelaySamples(), 1200);
    for (int ch = 0; ch < 2; ++ch)
    {
        const std::vector<double> h = enginetest::assemble (engine, ch);
        for (int i = 0; i < inspect (engine).getPreDelaySamples(); ++i)
            ASSERT_EQ (h[(size_t) i], 0.0) << i;
        double head = 0.0;
        for (int i = 1200; i < 6000; ++i)
            head = std::max (head, std::abs (h[(size_t) i]));
        EXPECT_GT (head, 0.0);
        // The last 100 ms follow (3 - 2E) E^2: the last few samples are nearly silent and the
        // level 50 ms before the end is half the full level.
        const int n = (int) h.size();
        for (int i = n - 8; i < n; ++i)
            EXPECT_LT (std::abs (h[(size_t) i]), 1e-3 * head);
        EXPECT_GE (n, (int) (48000 * 0.7));
    }
}

TEST (EngineRender, SegmentWindowsSumToOne)
{
    for (const int g : { 1, 2, 3, 512, 2731, 5461, 43690 })
    {
        float worst = 0.0f;
        for (int i = 0; i < g; ++i)
        {
            const float in = EngineInspection::fadeInGain (i, g), out = EngineInspection::fadeOutGain (i, g);
            worst = std::max (worst, std::abs (in + out - 1.0f));
        }
        EXPECT_LT (worst, 2e-7f) << g;
        EXPECT_EQ (EngineInspection::fadeInGain (g - 1, g), 1.0f);
        EXPECT_EQ (EngineInspection::fadeOutGain (g - 1, g), 0.0f);
    }

    // The same holds for the finished segments: with a constant level, windowed segments
    // reassemble into a response without dips or bumps at the overlaps.
    Settings s = enginetest::plainNoise (enginetest::corners ({ { 0, 1.0 }, { 3000, 1.0 } }));
    s.preDelayMs = 0.0f;
    ReverbEngine engine;
    enginetest::publish (engine, s);
    inspect (engine).keepFinishedResponses();
    engine.prepare (48000.0, 512, 1);
    enginetest::renderAll (engine, 999);
    const std::vector<double> h = enginetest::assemble (engine, 0);
    const int w = 4800;
    std::vector<double> rms;
    for (int start = 0; start + w <= inspect (engine).getTotalLength() - 4800; start += w)
    {
        double e = 0.0;
        for (int i = start; i < start + w; ++i)
            e += h[(size_t) i] * h[(size_t) i];
        rms.push_back (10.0 * std::log10 (e / w));
    }
    for (double r : rms)
        EXPECT_NEAR (r, rms[0], 0.5);
}

// The windows of finished segments, applied eight samples at a time on one or two channels,
// are the single gains bit for bit, up to the last sample of every length.
TEST (EngineRender, FadeWindowsApplyTheirGainsExactly)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (const int L : { 1, 3, 8, 9, 17, 512, 2731, 5461, 43690 })
        for (const bool fadeIn : { true, false })
            for (const int channels : { 1, 2 })
            {
                std::vector<float> x[2], original[2];
                for (int c = 0; c < 2; ++c)
                {
                    original[c].resize ((size_t) L + 1);
                    for (float& v : original[c])
                        v = d (rng);
                    x[c] = original[c];
                }
                float* ptrs[2] = { x[0].data(), x[1].data() };
                EngineInspection::applyFadeWindow (ptrs, channels, L, fadeIn);
                for (int c = 0; c < 2; ++c)
                {
                    for (int i = 0; i < L; ++i)
                    {
                        const float g = fadeIn ? EngineInspection::fadeInGain (i, L) : EngineInspection::fadeOutGain (i, L);
                        const float want = c < channels ? original[c][(size_t) i] * g : original[c][(size_t) i];
                        ASSERT_EQ (x[c][(size_t) i], want) << "length " << L << " sample " << i << " channel " << c;
                    }
                    EXPECT_EQ (x[c][(size_t) L], original[c][(size_t) L]); // nothing beyond the window
                }
            }
}

TEST (EngineRender, RenderCallEndingAtASegmentEndFinishesIt)
{
    Settings s = enginetest::defaults();
    ReverbEngine engine;
    enginetest::publish (engine, s);
    enginetest::pullAndPlan (engine);
    ASSERT_EQ (inspect (engine).getRenderSegmentIndex(), 0);
    const int firstEnd = inspect (engine).getSegmentPlan (0).bounds.end;
    inspect (engine).renderImpulseResponseStereo (firstEnd);
    EXPECT_EQ (inspect (engine).getRenderSegmentIndex(), 1);
    EXPECT_EQ (inspect (engine).getRenderPosition(), firstEnd);
    EXPECT_EQ (inspect (engine).getSegmentPlan (0).rendered[0].size, firstEnd);

    // More than is left stops at the total and completes the response.
    inspect (engine).renderImpulseResponseStereo (1 << 30);
    EXPECT_TRUE (inspect (engine).isResponseComplete());
    EXPECT_EQ (inspect (engine).getRenderPosition(), inspect (engine).getTotalLength());
}
} // namespace
