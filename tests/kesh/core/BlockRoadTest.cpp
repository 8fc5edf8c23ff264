// The block road: splitting, play-head positions, soft bypass fades and latency, sanitising,
// floating-point control and allocation-free steady state; the ring delay.
#include "ProcessorTestSupport.h"

#include "kesh/core/RingDelay.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <xmmintrin.h>

using keshtest::StubProcessor;

namespace
{
void setBypass (StubProcessor& p, bool on)
{
    p.getBypassParameter()->setValue (on ? 1.0f : 0.0f);
}

void fill (juce::AudioBuffer<float>& b, float v)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), v, b.getNumSamples());
}

// Runs blocks of constant 1.0 input and appends channel 0 of the output.
void runBlocks (StubProcessor& p, int blocks, int n, std::vector<float>& out)
{
    juce::AudioBuffer<float> b (2, n);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        // processBlock writes its result into the buffer it is given, so the input is written
        // again for every block; otherwise the second block would be fed the output of the first.
        fill (b, 1.0f);
        p.processBlock (b, midi);
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + n);
    }
}
} // namespace

// 2500 samples at a prepared length of 1024 split into 1024 + 1024 + 452. The note at sample 1030
// falls into the second chunk and is renumbered from that chunk's start, 1030 - 1024 = 6; -1 marks
// a chunk that saw no MIDI event. The play head reports the position of the host block, so chunk i
// must see it moved on by 1024 * i.
TEST (BlockSplitter, LongHostBlockRunsAsChunksWithMidiAndPositions)
{
    StubProcessor p;
    keshtest::FixedPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 1024);

    juce::AudioBuffer<float> block (2, 2500);
    fill (block, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 1030);
    p.processBlock (block, midi);

    ASSERT_EQ (p.numChunks, 3);
    EXPECT_EQ (p.chunks[0].length, 1024);
    EXPECT_EQ (p.chunks[1].length, 1024);
    EXPECT_EQ (p.chunks[2].length, 452);
    EXPECT_EQ (p.chunks[0].firstMidi, -1);
    EXPECT_EQ (p.chunks[1].firstMidi, 6);
    EXPECT_EQ (p.chunks[2].firstMidi, -1);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (p.chunks[(size_t) i].hasPosition);
        EXPECT_EQ (p.chunks[(size_t) i].timeInSamples, head.timeInSamples + 1024 * i);
    }
    EXPECT_EQ (block.getSample (1, 2499), 0.5f); // the chunks refer to the host block's memory

    // A block processed whole afterwards reports the host's position unshifted.
    p.numChunks = 0;
    juce::AudioBuffer<float> whole (2, 512);
    p.processBlock (whole, midi);
    ASSERT_EQ (p.numChunks, 1);
    EXPECT_EQ (p.chunks[0].timeInSamples, head.timeInSamples);
    // head is declared after p and so is destroyed before it; the pointer is taken back first so
    // that p is not left referring to a dead object.
    p.setPlayHead (nullptr);
}

TEST (BlockSplitter, PreparedLengthIsCappedAndNeverZero)
{
    struct Case { int announced; int prepared; };
    for (const auto& c : { Case { 4096, 1024 }, Case { 1024, 1024 }, Case { 300, 300 }, Case { 0, 1024 }, Case { -5, 1024 } })
    {
        StubProcessor p;
        p.prepareToPlay (44100.0, c.announced);
        ASSERT_EQ (p.prepares.size(), 1u) << c.announced;
        EXPECT_EQ (p.prepares[0].second, c.prepared) << c.announced;
        EXPECT_EQ (p.blockSplitter.maxChunkLength, c.prepared);

        juce::AudioBuffer<float> block (2, 4096);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);
        // The division rounds up because the remainder is a chunk of its own: for 300 it gives
        // 4395 / 300 = 14, thirteen full chunks and one of 196 samples.
        EXPECT_EQ (p.numChunks, (4096 + c.prepared - 1) / c.prepared) << c.announced;
    }
}

TEST (BlockSplitter, PrepareFromAnotherThreadPublishesRunTimeValuesOnTheMessageThread)
{
    StubProcessor p;
    std::thread host ([&] { p.prepareToPlay (96000.0, 256); });
    host.join();
    EXPECT_FALSE (p.params.hasProperty (kesh::ids::samplerate)); // not written off the message thread
    // The test calls the timer callback itself, in place of a running message loop; this is the
    // step that brings the values noted by prepareToPlay into the tree.
    p.timerCallback();
    EXPECT_EQ ((double) p.params[kesh::ids::samplerate], 96000.0);
    EXPECT_EQ ((int) p.params[kesh::ids::numinch], 2);
    EXPECT_EQ ((int) p.params[kesh::ids::numoutch], 2);
}

// With constant 1.0 input and a silent product, output sample k is the dry gain itself. 50 ms at
// 48 kHz is 2400 samples, so it must read k / 2400: 0 at the first sample, 0.5 at sample 1200, and
// exactly 1 from 2400 on, which lies 352 samples into the fifth block.
TEST (SoftBypass, FadeIntoBypassIsLinearOver50msThenSkipsTheProduct)
{
    StubProcessor p;
    p.mode = StubProcessor::Mode::silence; // processed path 0, so the output is the dry gain
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.softBypass.fadeLengthSamples, 2400.0);

    setBypass (p, true);
    std::vector<float> out;
    runBlocks (p, 5, 512, out); // 2560 samples: the fade ends in the fifth block
    for (int k = 0; k < 2400; ++k)
        ASSERT_NEAR (out[(size_t) k], k / 2400.0f, 5e-5f) << k;
    for (int k = 2400; k < 2560; ++k)
        ASSERT_EQ (out[(size_t) k], 1.0f);
    EXPECT_EQ (p.fadesFinished, 1);
    // currentGain belongs to the processed path: 0 is fully bypassed, 1 fully active, and the dry
    // gain is what is missing to 1.
    EXPECT_EQ (p.softBypass.currentGain, 0.0);

    const int calls = p.processCalls;
    out.clear();
    runBlocks (p, 3, 512, out);
    EXPECT_EQ (p.processCalls, calls); // fully bypassed: the product does not run
    for (float v : out)
        ASSERT_EQ (v, 1.0f);
}

// A reversal takes a whole new 2400-sample fade from the gain reached, not just the 1200 samples
// already spent, so the slope halves: the dry gain goes from 0.5 through 0.25 at sample 1200 to 0.
// The fade that was turned around does not count as finished, hence one finished fade and not two.
TEST (SoftBypass, ReversingMidFadeTurnsAroundFromTheGainReached)
{
    StubProcessor p;
    p.mode = StubProcessor::Mode::silence;
    p.prepareToPlay (48000.0, 400);
    setBypass (p, true);
    std::vector<float> out;
    runBlocks (p, 3, 400, out); // 1200 samples in: dry gain 0.5
    EXPECT_NEAR (p.softBypass.currentGain, 0.5, 1e-9);
    setBypass (p, false);
    out.clear();
    runBlocks (p, 6, 400, out); // a full 2400-sample fade from 0.5 back to 0
    for (int k = 0; k < 2400; ++k)
        ASSERT_NEAR (out[(size_t) k], 0.5f - 0.5f * k / 2400.0f, 5e-5f) << k;
    EXPECT_EQ (p.softBypass.currentGain, 1.0);
    EXPECT_EQ (p.fadesFinished, 1);
}

TEST (SoftBypass, DryPathIsDelayedByTheLatencyAndTheFadeWaitsForIt)
{
    StubProcessor p (true, 2400);
    p.prepareToPlay (48000.0, 512);
    setBypass (p, true);
    p.softBypass.reset (48000.0, 512, true); // as if prepared while bypassed: no fade
    p.mode = StubProcessor::Mode::silence;

    // An impulse through the bypassed plug-in comes out 2400 samples later.
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int i = 0; i < 6; ++i)
    {
        b.clear();
        if (i == 0)
            b.setSample (0, 0, 1.0f);
        p.processBlock (b, midi);
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + 512);
    }
    for (size_t k = 0; k < out.size(); ++k)
        ASSERT_EQ (out[k], k == 2400 ? 1.0f : 0.0f) << k;

    // Switching off: five blocks (2560 samples) of delayed input alone while the product runs,
    // then the fade starts in the sixth block.
    setBypass (p, false);
    const int calls = p.processCalls;
    out.clear();
    // The wait is the latency rounded up to whole blocks, 5 * 512 = 2560 samples. The product is
    // called in all six blocks although its output is not heard in the first five, which gives a
    // product with latency the time to fill its delay.
    runBlocks (p, 6, 512, out);
    EXPECT_EQ (p.processCalls, calls + 6);
    EXPECT_EQ (p.softBypass.remainingFadeSamples, 2400.0 - 512.0);
    for (int k = 0; k < 2560; ++k)
        ASSERT_EQ (out[(size_t) k], k < 2400 ? 0.0f : 1.0f) << k; // the ring still held the zeros
    EXPECT_NEAR (out[2560], 1.0f, 1e-6f);            // dry gain 1 at the fade's start
    EXPECT_NEAR (out[2560 + 511], 1.0f - 511.0f / 2400.0f, 5e-5f);
}

TEST (SoftBypass, PrepareWhileBypassedAppliesAtOnce)
{
    StubProcessor p;
    setBypass (p, true);
    p.prepareToPlay (48000.0, 256);
    std::vector<float> out;
    runBlocks (p, 2, 256, out);
    EXPECT_EQ (p.processCalls, 0);
    EXPECT_EQ (p.fadesFinished, 0);
    for (float v : out)
        ASSERT_EQ (v, 1.0f);
}

// Non-finite samples become 0, finite ones are limited to -1000..1000, and 1e-40, a denormal below
// the smallest normal float of about 1.2e-38, is flushed to 0. This holds on the dry path as well
// as behind the product, so both modes run with and without bypass; bypass is set before the
// prepare, which keeps a fade from mixing the two paths.
TEST (Sanitising, NonFiniteAndHugeSamplesNeverReachTheOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float in[] = { nan, inf, -inf, 1e9f, -1e9f, 1e-40f, 0.25f };
    const float expected[] = { 0.0f, 0.0f, 0.0f, 1000.0f, -1000.0f, 0.0f, 0.25f };
    for (bool bypassed : { false, true })
        for (auto mode : { StubProcessor::Mode::passThrough, StubProcessor::Mode::nanOut })
        {
            StubProcessor p;
            p.mode = mode;
            setBypass (p, bypassed);
            p.prepareToPlay (48000.0, 7);
            juce::AudioBuffer<float> b (2, 7);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 7; ++i)
                    b.setSample (ch, i, in[i]);
            juce::MidiBuffer midi;
            p.processBlock (b, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 7; ++i)
                {
                    const float want = (mode == StubProcessor::Mode::nanOut && ! bypassed && i == 0) ? 0.0f : expected[i];
                    EXPECT_EQ (b.getSample (ch, i), want) << "bypassed " << bypassed << " sample " << i;
                }
        }
}

// An empty block must return without running the product or changing the control register. For a
// real block the stub records MXCSR while it runs: 0x8000 is flush-to-zero and 0x0040
// denormals-are-zero, and both have to be on. The register is the calling thread's own, so its
// former value must be back afterwards.
TEST (BlockRoad, FlushesDenormalsPerBlockAndRestoresTheHostsBits)
{
    StubProcessor p;
    p.prepareToPlay (48000.0, 64);
    const unsigned int before = _mm_getcsr();
    juce::AudioBuffer<float> empty (2, 0), b (2, 64);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    EXPECT_EQ (p.processCalls, 0);
    EXPECT_EQ (_mm_getcsr(), before);
    p.processBlock (b, midi);
    EXPECT_EQ (p.lastMxcsr & 0x8040u, 0x8040u);
    EXPECT_EQ (_mm_getcsr(), before);
}

TEST (BlockRoad, SteadyStateAllocatesNothing)
{
    StubProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> small (2, 512), big (2, 1500);
    juce::AudioBuffer<double> dbl (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 700);
    // Warm-up: every block shape once, a full fade each way.
    for (int i = 0; i < 2; ++i)
    {
        p.processBlock (big, midi);
        p.processBlock (dbl, midi);
    }
    auto run = [&]
    {
        for (int i = 0; i < 12; ++i)
        {
            // Bypass goes on at pass 3 and off at pass 8. Passes 3 and 4 process 2012 and 1024
            // samples, more than the 2400 of a fade, and the passes from 8 on leave room for the
            // way back. A run thus finishes two fades, and the two runs give the four asked for
            // below.
            p.getBypassParameter()->setValue (i >= 3 && i < 8 ? 1.0f : 0.0f);
            p.processBlock (i % 2 ? big : small, midi);
            p.processBlock (dbl, midi);
        }
    };
    run();
    testutil::ScopedAllocationCounter counter;
    run();
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_GE (p.fadesFinished, 4);
}

TEST (RingDelay, DelaysExactlyAndPassesThroughAtZero)
{
    kesh::RingDelay<float> pair[2];
    kesh::RingDelay<float>::setDelayForAll (pair, 3);
    float a[] = { 1, 2, 3, 4, 5 }, b[] = { 1, 2, 3, 4, 5 };
    float* channels[] = { a, b };
    kesh::RingDelay<float>::process (pair, channels, 2, 5);
    for (float* x : channels)
        EXPECT_EQ (std::vector<float> (x, x + 5), (std::vector<float> { 0, 0, 0, 1, 2 }));

    // Setting the same delay again keeps the line running; a new delay restarts it.
    kesh::RingDelay<float>::setDelayForAll (pair, 3);
    float c[] = { 6, 7 };
    float* one[] = { c };
    kesh::RingDelay<float>::process (pair, one, 1, 2);
    // After the five samples above the line holds 3, 4 and 5, so the next two outputs are 3 and 4;
    // a restarted line would give zeros.
    EXPECT_EQ (c[0], 3.0f);
    EXPECT_EQ (c[1], 4.0f);

    kesh::RingDelay<double> zero[2];
    kesh::RingDelay<double>::setDelayForAll (zero, 0);
    double d[] = { 1, 2, 3 };
    double* dc[] = { d };
    kesh::RingDelay<double>::process (zero, dc, 1, 3);
    EXPECT_EQ (d[2], 3.0);
}

// warmUp is zeroed by hand as a marker: a call with the same latency must leave it, while a new
// latency restarts the line and sets it to the new delay. A mask of 7 wraps the index over eight
// slots, enough for a delay of seven.
TEST (RingDelay, LatencyChangeRestartsOnlyWhenItDiffers)
{
    StubProcessor p;
    p.softBypass.setLatency (5);
    p.softBypass.dryDelayFloat[0].warmUp = 0;
    p.softBypass.setLatency (5);
    EXPECT_EQ (p.softBypass.dryDelayFloat[0].warmUp, 0);
    p.softBypass.setLatency (7);
    EXPECT_EQ (p.softBypass.dryDelayFloat[0].warmUp, 7);
    EXPECT_EQ (p.softBypass.dryDelayFloat[0].mask, 7);
}
