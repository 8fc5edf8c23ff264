// The engine's road of one block: re-plans at most once per 0.2 s of audio, 1.5 block lengths
// of response per block, finished segments handed to the bank, tempo-synced times (with the
// tempo factors computed before every plan), the tail-reset edge, mono streams, and blocks that
// allocate nothing.
#include "EngineTestHelpers.h"

#include "lumiro/engine/RenderSegmentBank.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

#include <malloc.h>
#include <string>

namespace
{
using namespace kesh;
using enginetest::RecordingBank;
using enginetest::Settings;

struct RecordedEngine
{
    RecordingBank* bank = new RecordingBank();
    std::shared_ptr<RecordingBank::Counters> calls = bank->counters;
    ReverbEngine engine { std::unique_ptr<SegmentBank> (bank) };

    void block (juce::AudioBuffer<float>& buffer, bool resetTail = false)
    {
        engine.process (buffer, resetTail, {}, -1);
    }
};

TEST (EngineProcess, ReplansAtMostEveryFifthOfASecond)
{
    RecordedEngine r;
    Settings s = enginetest::defaults();
    enginetest::publish (r.engine, s);
    r.engine.prepare (48000.0, 512, 2);
    EXPECT_EQ (inspect (r.engine).getPlanCount(), 1);
    EXPECT_GT (r.calls->loads.size(), 0u); // the head was rendered and loaded up front

    // Continuous automation: a new record before every block for 2 s of audio.
    juce::AudioBuffer<float> buffer (2, 512);
    std::vector<int> planBlocks;
    const int blocks = 2 * 48000 / 512;
    for (int b = 0; b < blocks; ++b)
    {
        s.envelopes[ReverbEngine::peqAGain] = enginetest::constant (0.5 + 0.001 * b);
        enginetest::publish (r.engine, s);
        const int before = inspect (r.engine).getPlanCount();
        buffer.clear();
        r.block (buffer);
        if (inspect (r.engine).getPlanCount() != before)
            planBlocks.push_back (b);
    }
    ASSERT_FALSE (planBlocks.empty());
    // prepare left the timer expired: the first edit is taken at once (the plan is made in the
    // next block)
    EXPECT_EQ (planBlocks.front(), 1);
    for (size_t i = 1; i < planBlocks.size(); ++i)
        EXPECT_GT ((planBlocks[i] - planBlocks[i - 1]) * 512, (int) (0.2 * 48000)) << i;
    EXPECT_GE (planBlocks.size(), 8u);

    // The last edit is always planned: within 0.2 s once the edits stop.
    for (int b = 0; b < 20; ++b)
        r.block (buffer);
    EXPECT_FALSE (r.engine.controls().impulseResponseDirty.load());
}

TEST (EngineProcess, RendersOneAndAHalfBlocksPerBlock)
{
    RecordedEngine r;
    Settings s = enginetest::defaults();
    s.envelopes[ReverbEngine::volume] = enginetest::corners ({ { 0, 0.8 }, { 9000, 0 } });
    enginetest::publish (r.engine, s);
    r.engine.prepare (48000.0, 512, 2);
    // prepare loads the rendered head and silence of the final lengths into the rest.
    ASSERT_EQ ((int) r.calls->loads.size(), inspect (r.engine).getSegmentCount());
    const int renderedBeforeBlocks = inspect (r.engine).getLoadCursor();
    r.calls->loads.clear();
    for (const auto& [n, rendered] : std::vector<std::pair<int, int>> { { 512, 768 }, { 1, 1 }, { 3, 4 }, { 100, 150 } })
    {
        juce::AudioBuffer<float> buffer (2, n);
        const int before = inspect (r.engine).getRenderPosition();
        r.block (buffer);
        EXPECT_EQ (inspect (r.engine).getRenderPosition() - before, rendered) << n;
    }
    // Segments are handed over as soon as rendering has passed them, each once, in order.
    juce::AudioBuffer<float> buffer (2, 512);
    while (! inspect (r.engine).isResponseComplete())
        r.block (buffer);
    r.block (buffer);
    ASSERT_EQ ((int) r.calls->loads.size(), inspect (r.engine).getSegmentCount() - renderedBeforeBlocks);
    for (size_t i = 0; i < r.calls->loads.size(); ++i)
        EXPECT_EQ (r.calls->loads[i], renderedBeforeBlocks + (int) i);
    EXPECT_EQ (inspect (r.engine).getBank().segmentCount, inspect (r.engine).getSegmentCount());
}

// A short block that takes effect settings leaves its share of rendering to the next block: the response
// comes out the same, sample for sample, and every segment is handed to the bank in the same
// block, whether settings are taken in no block, in blocks in a row or now and then.
TEST (EngineProcess, EffectSettingsTakenWhileRenderingLeaveTheResponseUnchanged)
{
    Settings s = enginetest::defaults();
    s.envelopes[ReverbEngine::peqAGain] = enginetest::corners ({ { 0, 0.3 }, { 3000, 0.8 } });
    s.peqA = true;
    for (int n : { 3, 32, 1024 })
    {
        RecordedEngine plain, taking;
        for (RecordedEngine* r : { &plain, &taking })
        {
            enginetest::publish (r->engine, s);
            inspect (r->engine).keepFinishedResponses();
            r->engine.prepare (48000.0, n, 2);
        }
        juce::AudioBuffer<float> buffer (2, n);
        std::vector<int> loadBlocks[2]; // the block of every load
        for (int b = 0; b < 1000000 && ! (inspect (plain.engine).isResponseComplete() && inspect (taking.engine).isResponseComplete()); ++b)
        {
            if (b < 3 || b % 5 == 0)
                taking.engine.controls().markEffectsDue();
            for (int e = 0; e < 2; ++e)
            {
                RecordedEngine& r = e == 0 ? plain : taking;
                buffer.clear();
                r.block (buffer);
                loadBlocks[e].resize (r.calls->loads.size(), b);
            }
        }
        EXPECT_EQ (loadBlocks[0], loadBlocks[1]) << "block " << n;
        ASSERT_EQ (inspect (plain.engine).getSegmentCount(), inspect (taking.engine).getSegmentCount());
        for (int i = 0; i < inspect (plain.engine).getSegmentCount(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const ResponseSpan& x = inspect (plain.engine).getSegmentPlan (i).rendered[ch];
                const ResponseSpan& y = inspect (taking.engine).getSegmentPlan (i).rendered[ch];
                ASSERT_EQ (x.size, y.size) << "block " << n << " segment " << i;
                EXPECT_EQ (std::memcmp (x.data, y.data, sizeof (float) * (size_t) x.size), 0)
                    << "block " << n << " segment " << i << " channel " << ch;
            }
    }
}

TEST (EngineProcess, TempoFollowsTheTimeBase)
{
    RecordedEngine r;
    Settings s = enginetest::defaults();
    s.timeBase = 1; // envelope times in beats
    enginetest::publish (r.engine, s);
    r.engine.setTempo (60.0); // before prepare: the first plan must already use it
    r.engine.prepare (48000.0, 512, 2);
    EXPECT_DOUBLE_EQ (inspect (r.engine).getTimeFactor(), 0.5);
    EXPECT_EQ (inspect (r.engine).getTotalLength(), segmentplan::responseLength (48000.0, 1.5 / 0.5 + 0.1, inspect (r.engine).getPreDelaySamples()));

    // An unchanged tempo does nothing; a new one marks both parts while a time follows it.
    r.engine.controls().impulseResponseDirty = false;
    r.engine.controls().effectsDirty = false;
    r.engine.setTempo (60.0);
    EXPECT_FALSE (r.engine.controls().impulseResponseDirty.load());
    r.engine.setTempo (90.0);
    EXPECT_TRUE (r.engine.controls().impulseResponseDirty.load());
    EXPECT_TRUE (r.engine.controls().effectsDirty.load());

    // Neither time follows the tempo: no re-plan.
    r.engine.controls().timeBase = 0;
    r.engine.controls().preDelayBase = 0;
    r.engine.controls().impulseResponseDirty = false;
    r.engine.controls().effectsDirty = false;
    r.engine.setTempo (100.0);
    EXPECT_FALSE (r.engine.controls().impulseResponseDirty.load());

    // A tempo of 0 leaves both factors at 1 at the next plan.
    r.engine.controls().timeBase = 1;
    r.engine.controls().preDelayBase = 2;
    r.engine.setTempo (0.0);
    juce::AudioBuffer<float> buffer (2, 64);
    r.block (buffer); // the first block after prepare may re-plan at once
    EXPECT_EQ (inspect (r.engine).getTimeFactor(), 1.0);
    EXPECT_EQ (inspect (r.engine).getPreDelayFactor(), 1.0);
}

TEST (EngineProcess, TailResetArmsOnTheRisingEdgeOnly)
{
    RecordedEngine r;
    enginetest::publish (r.engine, enginetest::defaults());
    r.engine.prepare (48000.0, 256, 2);
    juce::AudioBuffer<float> buffer (2, 256);
    SegmentBank& bank = inspect (r.engine).getBank();
    int arms = 0;
    for (const bool level : { false, true, true, true, false, true, true })
    {
        r.block (buffer, level);
        if (bank.tailResetArmed.exchange (false))
            ++arms;
        EXPECT_EQ (bank.tailResetHeld.load(), level);
    }
    EXPECT_EQ (arms, 2);
    // A reset the owner arms ("usertailreset") reaches the bank once.
    r.engine.controls().tailReset.request();
    r.block (buffer, true);
    r.block (buffer, true);
    EXPECT_TRUE (bank.tailResetArmed.exchange (false));
    EXPECT_FALSE (r.engine.controls().tailReset.isPending());
}

TEST (EngineProcess, MonoStreams)
{
    RecordedEngine r;
    enginetest::publish (r.engine, enginetest::defaults());
    inspect (r.engine).keepFinishedResponses();
    r.engine.prepare (44100.0, 128, 1);
    juce::AudioBuffer<float> buffer (1, 128);
    r.block (buffer);
    EXPECT_TRUE (r.calls->secondSpanNull);
    enginetest::renderAll (r.engine);
    EXPECT_GT (inspect (r.engine).getSegmentPlan (0).rendered[0].size, 0);
    EXPECT_EQ (inspect (r.engine).getSegmentPlan (0).rendered[1].size, 0);

    ReverbEngine slow (std::make_unique<SilentSegmentBank>());
    slow.prepare (50.0, 16, 2);
    EXPECT_EQ (inspect (slow).getMsPerSample(), 10.0f);
}

// Blocks allocate nothing from the first block after prepare on, with the engine alone and with
// the convolving bank (prepare has sized every segment's convolvers), also across re-plans
// that keep the segments' lengths.
TEST (EngineProcess, BlocksAllocateNothing)
{
    for (const bool convolving : { false, true })
    {
        ReverbEngine engine (convolving ? nullptr : std::make_unique<SilentSegmentBank>());
        Settings s = enginetest::defaults();
        s.reflectionsLevel = -6.0f;
        s.peqA = true;
        enginetest::publish (engine, s);
        engine.prepare (48000.0, 512, 2);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::Random random (3);
        int block = 0;
        auto run = [&] (int blocks) {
            long allocations = 0;
            float peak = 0.0f;
            for (int b = 0; b < blocks; ++b, ++block)
            {
                if (block % 50 == 10)
                {
                    // An edit that keeps the plan's lengths (published outside the count).
                    s.envelopes[ReverbEngine::peqAGain] = enginetest::constant (0.4 + 0.01 * (block / 50));
                    enginetest::publish (engine, s);
                }
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (c, i, block % 100 < 4 ? random.nextFloat() - 0.5f : 0.0f);
                testutil::ScopedAllocationCounter counter;
                engine.process (buffer, false, {}, -1);
                allocations += counter.allocations();
                peak = std::max (peak, buffer.getMagnitude (0, 512));
            }
            EXPECT_TRUE (std::isfinite (peak));
            return std::make_pair (allocations, peak);
        };
        const auto [allocations, peak] = run (400);
        EXPECT_EQ (allocations, 0) << (convolving ? "convolving bank" : "engine alone");
        if (convolving)
            EXPECT_GT (peak, 0.0f); // the reverb sounds
        EXPECT_GE (inspect (engine).getPlanCount(), 5);
    }
}
} // namespace

// A change of channel count re-plans like a change of rate: after mono, a stereo prepare at the
// same rate renders and loads the right channel too, and it reverberates like the left.
TEST (EngineProcess, StereoAfterMonoReverberatesInBothChannels)
{
    ReverbEngine engine;
    Settings s = enginetest::defaults();
    s.reflectionsLevel = -6.0f;
    enginetest::publish (engine, s);
    juce::AudioBuffer<float> buffer (2, 512);
    auto energies = [&] (int channels) {
        double e[2] = {};
        for (int b = 0; b < 140; ++b)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, 512);
            view.clear();
            if (b == 100)
                for (int c = 0; c < channels; ++c)
                    view.setSample (c, 0, 1.0f);
            engine.process (view, false, {}, -1);
            if (b >= 100)
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < 512; ++i)
                        e[c] += (double) view.getSample (c, i) * view.getSample (c, i);
        }
        return std::make_pair (e[0], e[1]);
    };

    engine.prepare (48000.0, 512, 1);
    const double mono = energies (1).first;
    const int plans = inspect (engine).getPlanCount();
    engine.prepare (48000.0, 512, 2);
    EXPECT_GT (inspect (engine).getPlanCount(), plans);
    const auto [left, right] = energies (2);
    EXPECT_GT (mono, 1e-3);
    EXPECT_NEAR (left, mono, 0.5 * mono);
    EXPECT_GT (right, 0.3 * left);

    // And back to mono at the same rate: a new plan again, and the reverb still sounds.
    engine.prepare (48000.0, 512, 1);
    EXPECT_GT (inspect (engine).getPlanCount(), plans + 1);
    EXPECT_NEAR (energies (1).first, mono, 0.5 * mono);
}

// Input from the first block after prepare meets every segment of the response: prepare renders
// up front each segment the blocks would finish too late for its convolver (whose one-partition
// latency makes it read its input a partition before the segment's start). The first impulse's
// tail matches, window by window, that of an impulse once the whole response is loaded.
TEST (EngineProcess, FirstImpulseAfterPrepareMeetsEverySegment)
{
    struct Case { double rate; int block; double seconds; };
    for (const Case c : { Case { 48000.0, 512, 1.5 }, Case { 44100.0, 1024, 1.5 }, Case { 96000.0, 1024, 1.5 },
                          Case { 48000.0, 2048, 5.0 } })
    {
        ReverbEngine engine;
        Settings s = enginetest::defaults();
        s.envelopes[ReverbEngine::volume] = enginetest::corners ({ { 0, 0 }, { 39, 0 }, { 40, 0.79333 }, { c.seconds * 1000.0, 0 } });
        enginetest::publish (engine, s);
        engine.prepare (c.rate, c.block, 2);
        const int blocks = (int) ((c.seconds + 0.5) * c.rate / c.block);
        juce::AudioBuffer<float> buffer (2, c.block);
        auto impulseResponse = [&] {
            std::vector<double> h;
            for (int b = 0; b < blocks; ++b)
            {
                buffer.clear();
                if (b == 0)
                    buffer.setSample (0, 0, 1.0f), buffer.setSample (1, 0, 1.0f);
                engine.process (buffer, false, {}, -1);
                for (int i = 0; i < c.block; ++i)
                    h.push_back ((double) buffer.getSample (0, i) * buffer.getSample (0, i)
                                 + (double) buffer.getSample (1, i) * buffer.getSample (1, i));
            }
            return h;
        };
        const auto first = impulseResponse();
        const auto settled = impulseResponse(); // the first tail is over by now
        const size_t window = (size_t) (0.05 * c.rate);
        double peak = 0.0;
        std::vector<double> a, b;
        for (size_t w = 0; (w + 1) * window <= first.size(); ++w)
        {
            a.push_back (0.0), b.push_back (0.0);
            for (size_t i = w * window; i < (w + 1) * window; ++i)
                a.back() += first[i], b.back() += settled[i];
            peak = std::max (peak, b.back());
        }
        for (size_t w = 0; w < a.size(); ++w)
            if (b[w] > 1e-5 * peak) // down to -50 dB
                EXPECT_NEAR (10.0 * std::log10 (a[w] / b[w]), 0.0, 1.0)
                    << c.rate << " Hz, block " << c.block << ", " << c.seconds << " s: window at " << 0.05 * (double) w << " s";
    }
}

// A block of n samples renders trunc(3n / 2) samples of response, less than 1.5 n for odd n (1
// for 1, 4 for 3, 7 for 5); prepare renders up front for that rate. With such blocks from the
// first one on, a burst right after prepare meets every segment: the output equals the direct
// convolution with the rendered response, window by window of the segments.
TEST (EngineProcess, OddBlocksRightAfterPrepareMeetEverySegment)
{
    for (const int n : { 1, 3, 5 })
    {
        ReverbEngine engine;
        auto* bank = dynamic_cast<RenderSegmentBank*> (&inspect (engine).getBank());
        ASSERT_NE (bank, nullptr);
        bank->setOutputAllpassBypassed (true); // mono, no segment effects: a plain convolution
        const Settings settings = enginetest::plainNoise (enginetest::corners ({ { 0, 0.8 }, { 1500, 0.8 }, { 1600, 0 } }));
        enginetest::publish (engine, settings);
        engine.prepare (48000.0, n, 1);
        ASSERT_GE (inspect (engine).getSegmentCount(), 5);
        // The response, from a twin that keeps every finished segment (the engine hands a
        // segment's storage on once it is loaded).
        ReverbEngine kept;
        inspect (kept).keepFinishedResponses();
        enginetest::publish (kept, settings);
        kept.prepare (48000.0, n, 1);
        enginetest::renderAll (kept);
        ASSERT_EQ (inspect (kept).getTotalLength(), inspect (engine).getTotalLength());

        const int total = inspect (engine).getTotalLength();
        const std::vector<float> burst = testutil::whiteNoise (64, 11);
        std::vector<float> y ((size_t) total, 0.0f);
        std::copy (burst.begin(), burst.end(), y.begin());
        for (int i = 0; i < total; i += n)
        {
            float* channel = y.data() + i;
            juce::AudioBuffer<float> view (&channel, 1, std::min (n, total - i));
            engine.process (view, false, {}, -1);
        }
        ASSERT_TRUE (inspect (engine).isResponseComplete());

        std::vector<double> input ((size_t) total, 0.0);
        std::copy (burst.begin(), burst.end(), input.begin());
        const std::vector<double> reference = testutil::convolveDirect (input, enginetest::assemble (kept, 0));
        const std::vector<double> got (y.begin(), y.end());
        auto meanSquare = [&] (const SegmentBoundaries& b) {
            double e = 0.0;
            for (int i = b.start; i < b.end; ++i)
                e += reference[(size_t) i] * reference[(size_t) i];
            return e / std::max (b.length(), 1);
        };
        double loudest = 0.0;
        for (int k = 0; k < inspect (engine).getSegmentCount(); ++k)
            loudest = std::max (loudest, meanSquare (inspect (engine).getSegmentPlan (k).bounds));
        for (int k = 0; k < inspect (engine).getSegmentCount(); ++k)
        {
            const SegmentBoundaries& b = inspect (engine).getSegmentPlan (k).bounds;
            if (meanSquare (b) < 1e-4 * loudest)
                continue; // the end fade: float rounding against a nearly silent reference
            EXPECT_LT (testutil::relativeRms (got.data() + b.start, reference.data() + b.start, (size_t) b.length()), 1e-3)
                << "block " << n << ", segment " << k << " [" << b.start << ", " << b.end << ")";
        }
    }
}

// A prepare sizes everything for its own stream and lets go of the rest: after a prepare for
// 1-sample blocks at 96 kHz (or 8192-sample blocks) one for 512 (64) samples at 48 (44.1) kHz
// holds the heap a fresh engine prepared so holds, within 10 %, with the same plan (segment
// bounds and partition sizes) and convolvers of the same partitions: nothing of the tiny blocks
// stays to slow it down. (The heap not with sanitizers, whose allocator does not report it.)
TEST (EngineMemory, APrepareHoldsWhatAFreshOneWould)
{
    auto heap = [] {
        const struct mallinfo2 m = mallinfo2();
        return (double) m.uordblks + (double) m.hblkhd;
    };
    struct Case { double rate0; int block0; double rate; int block; };
    for (const Case c : { Case { 96000.0, 1, 48000.0, 512 }, Case { 48000.0, 8192, 44100.0, 64 } })
    {
        Settings s = enginetest::defaults();
        s.preDelayMs = 500.0f;
        s.preDelayBase = 2; // in beats: storage for every tempo
        const double base = heap();
        ReverbEngine again;
        enginetest::publish (again, s);
        again.prepare (c.rate0, c.block0, 2);
        again.prepare (c.rate, c.block, 2);
        const double held = heap() - base;
        ReverbEngine fresh;
        enginetest::publish (fresh, s);
        const double before = heap();
        fresh.prepare (c.rate, c.block, 2);
        const double freshHeld = heap() - before;
        const auto what = ::testing::Message() << c.rate0 << " Hz, " << c.block0 << " then " << c.rate << " Hz, " << c.block;
        if (! LUMIRO_TEST_SANITIZER)
            EXPECT_NEAR (held / freshHeld, 1.0, 0.1) << what;

        ASSERT_EQ (inspect (again).getSegmentCount(), inspect (fresh).getSegmentCount()) << what;
        auto& bankAgain = dynamic_cast<RenderSegmentBank&> (inspect (again).getBank());
        auto& bankFresh = dynamic_cast<RenderSegmentBank&> (inspect (fresh).getBank());
        for (int i = 0; i < inspect (fresh).getSegmentCount(); ++i)
        {
            const SegmentBoundaries& a = inspect (again).getSegmentPlan (i).bounds;
            const SegmentBoundaries& b = inspect (fresh).getSegmentPlan (i).bounds;
            EXPECT_TRUE (a.start == b.start && a.end == b.end && a.partitionSize == b.partitionSize && a.phaseOffset == b.phaseOffset)
                << what << ": segment " << i;
            RenderSegment* x = bankAgain.getSegment (i);
            RenderSegment* y = bankFresh.getSegment (i);
            ASSERT_EQ (x == nullptr, y == nullptr) << what << ": segment " << i;
            if (x != nullptr)
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_EQ (x->convolvers[ch]->getPartitionSize(), y->convolvers[ch]->getPartitionSize()) << what << ": segment " << i;
        }
        EXPECT_EQ (bankAgain.convolverStorageBytes(), bankFresh.convolverStorageBytes()) << what;
    }
}

// Noise runs on through a tempo change that moves a pre-delay in beats (a new plan: other
// segment starts and lengths, a segment more; convolvers crossfading, switching to another
// length, fading in; the shared input spectra and summed outputs on other grids). Before the
// change the output is the direct convolution of the input with the old response; once the new
// one is loaded, every crossfade is over and a response length has passed (a convolver switched
// to another length starts from a cleared history), the direct convolution with the new one:
// nothing is left waiting or out of step. The same after a longer response than the reservation
// covered (storage granted and taken over). Within 1e-6 of the output's peak, for blocks of 1, 3,
// 32, 64 and 1024 samples (a segment below the silence threshold counts as silence).
TEST (EngineProcess, OutputIsTheDirectConvolutionAcrossATempoChange)
{
    constexpr double rate = 48000.0;
    const std::vector<float> x = testutil::whiteNoise ((size_t) (8.0 * rate), 5);
    for (const int n : { 1, 3, 32, 64, 1024 })
    {
        // The engine, and a twin run alike that keeps every finished segment, for the response
        // (the engine hands a segment's storage on once it is loaded).
        ReverbEngine engine, kept;
        inspect (kept).keepFinishedResponses();
        ReverbEngine* both[] = { &engine, &kept };
        RenderSegmentBank* banks[2] = {};
        Settings s = enginetest::plainNoise (enginetest::corners ({ { 0, 0.8 }, { 150, 0.8 }, { 200, 0 } }));
        s.preDelayMs = 50.0f;
        s.preDelayBase = 2;
        for (int e = 0; e < 2; ++e)
        {
            banks[e] = dynamic_cast<RenderSegmentBank*> (&inspect (*both[e]).getBank());
            ASSERT_NE (banks[e], nullptr);
            banks[e]->setOutputAllpassBypassed (true); // mono, no segment effects: a plain convolution
            enginetest::publish (*both[e], s);
            both[e]->setTempo (120.0);
            both[e]->prepare (rate, n, 1);
        }

        std::vector<float> y[2] = { std::vector<float> (x.size(), 0.0f), std::vector<float> (x.size(), 0.0f) };
        size_t at = 0;
        auto runTo = [&] (size_t end) { // in whole blocks
            for (; at < end; at += (size_t) n)
                for (int e = 0; e < 2; ++e)
                {
                    std::copy_n (x.data() + at, n, y[e].data() + at);
                    float* channel = y[e].data() + at;
                    juce::AudioBuffer<float> view (&channel, 1, n);
                    both[e]->process (view, false, {}, -1);
                }
        };
        auto settled = [&] {
            for (int e = 0; e < 2; ++e)
                if (! inspect (*both[e]).isLoaded() || banks[e]->isCrossfading())
                    return false;
            return true;
        };
        // Until the plan is rendered and loaded and the last crossfade is over (in steps of whole
        // blocks), then a response length; the next 25 ms against the direct convolution.
        auto settleAndCompare = [&] (const char* when) {
            while (! settled() && at < x.size() / 2)
                runTo (at + 64);
            ASSERT_TRUE (settled()) << "block " << n << ", " << when;
            ASSERT_EQ (inspect (kept).getTotalLength(), inspect (engine).getTotalLength());
            runTo (at + (size_t) inspect (engine).getTotalLength());
            const size_t from = at, window = 1200;
            runTo (at + window);
            // The response: its segments, but for those below the silence threshold (silence).
            std::vector<double> h ((size_t) inspect (kept).getTotalLength(), 0.0);
            for (int i = 0; i < inspect (kept).getSegmentCount(); ++i)
            {
                const kesh::SegmentPlan& p = inspect (kept).getSegmentPlan (i);
                if (FastConvFade::isSilence (FastConvFade::peakOf (p.rendered[0].data, p.rendered[0].size)))
                    continue;
                for (int j = 0; j < p.rendered[0].size; ++j)
                    h[(size_t) (p.bounds.start + j)] += p.rendered[0].data[j];
            }
            for (int e = 0; e < 2; ++e)
            {
                double peak = 0.0, worst = 0.0;
                for (size_t t = from; t < from + window; ++t)
                {
                    double r = 0.0;
                    for (size_t k = 0; k < h.size() && k <= t; ++k)
                        r += h[k] * (double) x[t - k];
                    peak = std::max (peak, std::abs (r));
                    worst = std::max (worst, std::abs ((double) y[e][t] - r));
                }
                const char* which = e == 0 ? "" : " (the twin)";
                ASSERT_GT (peak, 0.01) << "block " << n << ", " << when << which;
                EXPECT_LT (worst, 1e-6 * peak) << "block " << n << ", " << when << which << ": " << worst / peak << " of the peak";
            }
        };
        settleAndCompare ("120 bpm");
        const int32_t before = inspect (engine).getPreDelaySamples();
        for (auto* e : both)
            e->setTempo (60.0);
        runTo (at + 1);
        settleAndCompare ("60 bpm");
        EXPECT_EQ (inspect (engine).getPreDelaySamples(), 2 * before);

        // A longer response than any tempo reached: storage granted for it, taken over by the
        // blocks of the re-plan (the bank's part in a block of its own).
        const int32_t reserved = inspect (engine).getLongestReservedResponse();
        s.envelopes[ReverbEngine::volume] = enginetest::corners ({ { 0, 0.8 }, { 700, 0.8 }, { 1000, 0 } });
        for (auto* e : both)
            enginetest::publish (*e, s);
        EXPECT_GT (inspect (engine).getLongestReservedResponse(), reserved) << "block " << n;
        runTo (at + 1);
        settleAndCompare ("a longer response");
    }
}
namespace
{
// The response lengths in ms, one per case.
class EngineProcessSlowingTempo : public ::testing::TestWithParam<double>
{
};
} // namespace

// A pre-delay in beats follows the host tempo: from 120 down to 5 bpm it grows 24 times, and the
// plan with it (up to 128 segments, a far longer reach into the input). prepare reserved the
// plan entries, their response buffers, the bank's segments and input history for the slowest
// tempo and the convolvers for the plans of these settings at any tempo, so the re-plan, the
// rendering and the loads find them in place.
TEST_P (EngineProcessSlowingTempo, SlowingTempoWithAPreDelayInBeatsStaysWithinTheReserve)
{
    const double volumeMs = GetParam();
    Settings s = enginetest::defaults();
    s.envelopes[ReverbEngine::volume] = enginetest::corners ({ { 0, 0.8 }, { volumeMs, 0 } });
    s.preDelayMs = 500.0f;
    s.preDelayBase = 2;

    // The engine's own work allocates nothing.
    {
        ReverbEngine engine (std::make_unique<SilentSegmentBank>());
        enginetest::publish (engine, s);
        engine.prepare (48000.0, 512, 2);
        const int before = inspect (engine).getSegmentCount();
        engine.setTempo (ReverbEngine::slowestTempo);
        juce::AudioBuffer<float> buffer (2, 512);
        testutil::ScopedAllocationCounter counter;
        for (int guard = 0; guard < 5000 && (! inspect (engine).isResponseComplete() || inspect (engine).getLoadCursor() < inspect (engine).getSegmentCount()); ++guard)
            engine.process (buffer, false, {}, -1);
        EXPECT_EQ (counter.allocations(), 0) << volumeMs << " ms";
        EXPECT_TRUE (inspect (engine).isResponseComplete());
        EXPECT_GT (inspect (engine).getSegmentCount(), before);
        EXPECT_EQ (inspect (engine).getPreDelaySamples(), 24 * 24000);
    }

    // Nor does the convolving bank's: its input history is never regrown, and its
    // convolvers got storage for the plans of every tempo.
    ReverbEngine engine;
    enginetest::publish (engine, s);
    engine.prepare (48000.0, 512, 2);
    auto& bank = dynamic_cast<RenderSegmentBank&> (inspect (engine).getBank());
    const float* const history = bank.getHistory (0).data;
    const int size = bank.getHistory (0).size;
    const int segments = bank.getNumAllocated();
    engine.setTempo (ReverbEngine::slowestTempo);
    juce::AudioBuffer<float> buffer (2, 512);
    testutil::ScopedAllocationCounter counter;
    for (int guard = 0; guard < 5000 && (! inspect (engine).isResponseComplete() || inspect (engine).getLoadCursor() < inspect (engine).getSegmentCount()); ++guard)
        engine.process (buffer, false, {}, -1);
    EXPECT_EQ (counter.allocations(), 0) << volumeMs << " ms";
    EXPECT_EQ (bank.getHistory (0).data, history) << volumeMs << " ms";
    EXPECT_EQ (bank.getHistory (0).size, size) << volumeMs << " ms";
    EXPECT_EQ (bank.getNumAllocated(), segments) << volumeMs << " ms";
    EXPECT_GE (size, inspect (engine).getTotalLength());

    // The pre-delay is a delay of the input: a segment wholly inside it holds no spectra and no
    // convolver body (nor, once it has fallen silent, a segment object).
    int inside = 0;
    for (int i = 1; i < inspect (engine).getSegmentCount(); ++i)
    {
        if (inspect (engine).getSegmentPlan (i).bounds.end > inspect (engine).getPreDelaySamples())
            continue;
        ++inside;
        if (RenderSegment* seg = bank.getSegment (i))
            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_EQ (seg->convolvers[ch]->getHeldSpectra(), 0) << volumeMs << " ms, segment " << i;
                EXPECT_FALSE (seg->convolvers[ch]->holdsBody()) << volumeMs << " ms, segment " << i;
            }
    }
    EXPECT_GT (inside, 10) << volumeMs << " ms";
}

INSTANTIATE_TEST_SUITE_P (Responses, EngineProcessSlowingTempo, ::testing::Values (1500.0, 2400.0, 19000.0),
                          [] (const ::testing::TestParamInfo<double>& info) { return "time" + std::to_string ((int) info.param) + "ms"; });
