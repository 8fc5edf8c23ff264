// The reverb rendered with KXFFT on sse2 and on each wider set the processor has, avx2 and avx512
// (chosen by name before the processor is built, as the environment variable KXFFT_ISA would;
// KXVL keeps its own choice): the Init preset and a long reverb time agree within 1e-5 of the
// sse2 render's peak. All renders run offline with the same seeds, so the only difference is
// KXFFT's instruction set.
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/engine/RenderSegmentBank.h"
#include "lumiro/engine/ReverbEngineInspection.h"
#include "lumiro/engine/SeedSource.h"

#include "kesh/core/Identifiers.h"
#include "kxfft/kxfft.h"
#include "kxrt/kxrt.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
namespace ids = kesh::ids;

std::atomic<uint32_t> nextSeed { 0 };

// How the render segments run: their own input spectra each, or shared ones per partition size,
// with or without the summed output of each size; and a pre-delay (ms) set from the message
// thread before block changeAt (none when changeAt < 0), which moves the later segments and
// crossfades them.
struct Road
{
    bool sharedInput = true;
    bool summed = true;
    int changeAt = -1;
    double preDelayMs = 0.0;
};

// The convolving bank of a processor's engine.
kesh::RenderSegmentBank& bankOf (LumiroAudioProcessor& p)
{
    return dynamic_cast<kesh::RenderSegmentBank&> (kesh::inspect (p.getReverbData().getEngine()).getBank());
}

// Renders `seconds` of a stereo impulse followed by a noise burst through a fresh processor
// (KXFFT on `isa`) at 48 kHz in 256-sample blocks; reverbMs > 0 sets that reverb time.
std::vector<float> render (const char* isa, double reverbMs, double seconds, double* statedMs, Road road = {})
{
    testutil::userFolders().use();
    kxfft_select_isa (isa);
    EXPECT_STREQ (kxfft_isa_name(), isa);
    nextSeed = 0;
    kesh::setSeedSource ([] { return 0x9e3779b9u * ++nextSeed; });
    auto p = std::make_unique<LumiroAudioProcessor>();
    kesh::RenderSegmentBank::Options options;
    options.sharedInput = road.sharedInput;
    options.summedOutputs = road.summed;
    bankOf (*p).setOptions (options);
    p->getParams().setProperty (ids::randomseed, (juce::int64) 4242, nullptr);
    if (reverbMs > 0.0)
    {
        juce::ValueTree event (ReverbIds::changereverbtime);
        event.setProperty (ids::timems, reverbMs, nullptr);
        p->getGuiEvents().appendChild (event, nullptr);
    }
    p->setNonRealtime (true);
    auto layout = p->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (p->setBusesLayout (layout));
    const int block = 256;
    p->setRateAndBufferSizeDetails (48000.0, block);
    p->prepareToPlay (48000.0, block);

    const auto noise = testutil::whiteNoise (4800, 7);
    const int blocks = (int) std::ceil (seconds * 48000.0 / block);
    std::vector<float> out;
    out.reserve ((size_t) blocks * block * 2);
    std::atomic<bool> done { false };
    std::atomic<int> change { 0 }; // 1: the renderer waits for the change, 2: made
    std::thread renderer ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            if (b == road.changeAt)
            {
                change = 1;
                while (change != 2)
                    std::this_thread::yield();
            }
            buffer.clear();
            for (int i = 0; i < block; ++i)
            {
                const size_t t = (size_t) (b * block + i);
                const float x = t == 0 ? 1.0f : t < noise.size() ? 0.25f * noise[t] : 0.0f;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, t < noise.size() ? 0.25f * noise[noise.size() - 1 - t] : 0.0f);
            }
            p->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
        }
        done = true;
    });
    while (! done)
    {
        if (change == 1)
        {
            p->getParams().setProperty (ReverbIds::predelayms, road.preDelayMs, nullptr);
            change = 2;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    renderer.join();
    if (statedMs != nullptr)
        *statedMs = p->getReverbData().getLastVolumePointTime();
    p.reset();
    kesh::setSeedSource (nullptr);
    kxfft_select_isa (nullptr);
    return out;
}
} // namespace

TEST (ReverbFftSets, WideSetRendersAgreeWithSse2)
{
    if (kx_cpu_level() < 1)
        GTEST_SKIP() << "needs an AVX2 processor; this one is level " << kx_cpu_level();
    struct Case { const char* name; double reverbMs; };
    struct Wide { const char* name; int level; };
    for (const Case c : { Case { "Init preset", 0.0 }, Case { "reverb time 6 s", 6000.0 } })
    {
        SCOPED_TRACE (c.name);
        double stated = 0.0;
        const auto base = render ("sse2", c.reverbMs, 6.0, &stated);
        if (c.reverbMs > 0.0)
            EXPECT_GE (stated, 5000.0);
        for (const Wide w : { Wide { "avx2", 1 }, Wide { "avx512", 2 } })
        {
            if (kx_cpu_level() < w.level)
            {
                std::printf ("skipping %s: it needs a processor of level %d, this one is level %d\n", w.name, w.level,
                             kx_cpu_level());
                continue;
            }
            SCOPED_TRACE (w.name);
            const auto wide = render (w.name, c.reverbMs, 6.0, nullptr);
            ASSERT_EQ (base.size(), wide.size());
            float peak = 0.0f, worst = 0.0f;
            size_t differing = 0;
            for (size_t i = 0; i < base.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (wide[i])) << i;
                peak = std::max (peak, std::abs (base[i]));
                worst = std::max (worst, std::abs (base[i] - wide[i]));
                differing += base[i] != wide[i];
            }
            EXPECT_GT (peak, 1e-3f);
            EXPECT_GT (differing, 0u) << "the two renders ran the same transforms";
            EXPECT_LE (worst, 1e-5f * peak) << "peak " << peak << ", largest difference " << worst;
            ::testing::Test::RecordProperty (std::string (w.name) + (c.reverbMs > 0.0 ? "_long_difference_over_peak"
                                                                                         : "_init_difference_over_peak"),
                                             juce::String ((double) (worst / peak), 3, true).toStdString());
        }
        // the long reverb still rings after 3 s
        if (c.reverbMs > 0.0)
        {
            double late = 0.0, peak = 0.0;
            for (size_t i = 0; i < base.size(); ++i)
                peak = std::max (peak, (double) std::abs (base[i]));
            for (size_t i = 2 * 3 * 48000; i < 2 * 4 * 48000; ++i)
                late = std::max (late, (double) std::abs (base[i]));
            EXPECT_GT (late, 1e-6 * peak);
        }
    }
}

// The render segments of one partition size share the spectra of their input and sum their
// products before one inverse per block (the steady ones through the sum's merged spectra, one
// multiply-accumulate over the response): the Init preset renders as with every segment
// transforming its own input and taking its own inverse, within 1e-6 of the peak. A pre-delay
// change after 0.25 s (segments crossfade to moved starts: they leave the sums during the
// fade, and those whose padding no longer fits stay on their own) renders as with the sums off.
TEST (ReverbRenders, SharedInputSpectraRenderAsSegmentsOfTheirOwn)
{
    const char* isa = kx_cpu_level() >= 1 ? "avx2" : "sse2";
    const auto compare = [] (const std::vector<float>& a, const std::vector<float>& b, const char* property) {
        ASSERT_EQ (a.size(), b.size());
        float peak = 0.0f, worst = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (b[i])) << i;
            peak = std::max (peak, std::abs (a[i]));
            worst = std::max (worst, std::abs (a[i] - b[i]));
        }
        EXPECT_GT (peak, 1e-3f);
        EXPECT_LE (worst, 1e-6f * peak) << property << ": peak " << peak << ", largest difference " << worst;
        ::testing::Test::RecordProperty (property, juce::String ((double) (worst / peak), 3, true).toStdString());
    };
    {
        SCOPED_TRACE ("Init preset");
        const auto own = render (isa, 0.0, 4.0, nullptr, Road { false, false });
        const auto summed = render (isa, 0.0, 4.0, nullptr, Road { true, true });
        compare (own, summed, "shared_difference_over_peak");
    }
    {
        SCOPED_TRACE ("pre-delay moved after 0.25 s");
        const int at = 48000 / 256 / 4; // 0.25 s: the moved response is loaded from about 0.7 s on
        const auto separate = render (isa, 0.0, 2.0, nullptr, Road { true, false, at, 40.0 });
        const auto summed = render (isa, 0.0, 2.0, nullptr, Road { true, true, at, 40.0 });
        compare (separate, summed, "moved_difference_over_peak");
        // the move is heard: the render differs from one without it
        const auto unmoved = render (isa, 0.0, 2.0, nullptr, Road { true, true });
        float differs = 0.0f;
        for (size_t i = 0; i < unmoved.size(); ++i)
            differs = std::max (differs, std::abs (unmoved[i] - summed[i]));
        EXPECT_GT (differs, 1e-4f);
    }
}
