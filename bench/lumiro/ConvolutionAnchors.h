// The reference convolvers the benchmarks measure the reverb's convolution against in the same
// run: juce::dsp::Convolution (its default uniform layout, or its non-uniform one with a given
// head) and, when the benchmark is built with it (LUMIRO_BENCH_ZITA), zita-convolver (its
// default options, or FFTW_MEASURE plans with vector mode). Each convolves one stereo response,
// one host block per call, with zero latency. Also here: the render segment bank loaded with the
// engine's own segment plan for a response.
#pragma once

#include "lumiro/engine/RenderSegmentBank.h"

#include <juce_dsp/juce_dsp.h>

#ifdef LUMIRO_BENCH_ZITA
#include <sched.h>
#include <zita-convolver.h>
#endif

#include <algorithm>
#include <cmath>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace benchanchors
{
// The benchmarks' stereo material: per channel a response of uniform noise at 0.05 falling 60 dB
// over its length and a stretch of uniform noise input at 0.5, drawn channel by channel from one
// generator with the given seed.
struct NoiseMaterial
{
    std::vector<float> response[2];
    std::vector<float> input[2];

    NoiseMaterial (int length, int inputLength, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> d (-1.0f, 1.0f);
        for (int c = 0; c < 2; ++c)
        {
            response[c].resize ((size_t) length);
            for (int i = 0; i < length; ++i)
                response[c][(size_t) i] = 0.05f * d (rng) * (float) std::exp (-6.9 * i / (double) length);
            input[c].resize ((size_t) inputLength);
            for (auto& s : input[c])
                s = 0.5f * d (rng);
        }
    }
};

// juce::dsp::Convolution with zero latency, response neither trimmed nor normalised: uniform
// (its default) when headSize is 0, else non-uniform with a head of headSize samples.
class JuceConvolver
{
public:
    explicit JuceConvolver (int headSize = 0)
        : convolution (headSize > 0 ? std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { headSize })
                                    : std::make_unique<juce::dsp::Convolution>()),
          conv (*convolution)
    {
    }

    // Loads the stereo response and runs blocks of warmInput until JUCE has installed it (it
    // loads on a background thread) and one more second for its switch-over crossfade. False
    // when the response is not installed within a minute.
    bool prepare (const float* const response[2], int length, double rate, int blockSize,
                  const float* const warmInput[2])
    {
        block = blockSize;
        conv.prepare ({ rate, (juce::uint32) block, 2 });
        juce::AudioBuffer<float> ir (2, length);
        for (int c = 0; c < 2; ++c)
            ir.copyFrom (c, 0, response[c], length);
        conv.loadImpulseResponse (std::move (ir), rate, juce::dsp::Convolution::Stereo::yes,
                                  juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        buffer.setSize (2, block);

        std::vector<float> warm[2] = { std::vector<float> ((size_t) block), std::vector<float> ((size_t) block) };
        float* w[2] = { warm[0].data(), warm[1].data() };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (conv.getCurrentIRSize() != length && std::chrono::steady_clock::now() < deadline)
        {
            process (warmInput, w);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        if (conv.getCurrentIRSize() != length)
            return false;
        for (int i = 0; i < (int) (rate / block); ++i)
            process (warmInput, w);
        return true;
    }

    void process (const float* const* in, float* const* out)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, in[c], block);
        juce::dsp::AudioBlock<float> audio (buffer);
        conv.process (juce::dsp::ProcessContextReplacing<float> (audio));
        for (int c = 0; c < 2; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + block, out[c]);
    }

private:
    std::unique_ptr<juce::dsp::Convolution> convolution;
    juce::dsp::Convolution& conv;
    juce::AudioBuffer<float> buffer;
    int block = 0;
};

#ifdef LUMIRO_BENCH_ZITA
// One block through the convolver, synchronously: the call waits for the helper threads, so
// no partition is skipped.
inline void processZita (Convproc& conv, const float* const* in, float* const* out, int blockSize)
{
    for (int c = 0; c < 2; ++c)
        std::copy (in[c], in[c] + blockSize, conv.inpdata ((unsigned) c));
    conv.process (true);
    for (int c = 0; c < 2; ++c)
        std::copy (conv.outdata ((unsigned) c), conv.outdata ((unsigned) c) + blockSize, out[c]);
}

// zita-convolver's fast options: FFTW plans measured (not estimated) and its vector mode.
constexpr unsigned zitaFastOptions = Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE;

// A running zita-convolver for a stereo response: one block of quantum, partitions from one block
// up to its maximum, helper threads at normal priority, the given options (0: its defaults). Made
// once per response (by its first channel's address), block size and options and kept running
// for the whole process: stopping and restarting its helper threads can stall or crash the
// library, and the process exit ends them. Before the first use two seconds of warmInput (inputLength samples,
// cycled) make every partition level run once. Null when it cannot be configured or started.
inline Convproc* runningZitaConvolver (const float* const response[2], int length, int blockSize,
                                       const float* const warmInput[2], int inputLength, double rate,
                                       unsigned options = 0)
{
    static std::map<std::tuple<const float*, int, unsigned>, Convproc*> running;
    Convproc*& conv = running[{ response[0], blockSize, options }];
    if (conv != nullptr)
        return conv;
    auto* c = new Convproc();
    c->set_options (options);
    if (c->configure (2, 2, (unsigned) length, (unsigned) blockSize, (unsigned) blockSize, Convproc::MAXPART, 0.5f) != 0)
        return nullptr;
    for (int ch = 0; ch < 2; ++ch)
        c->impdata_create ((unsigned) ch, (unsigned) ch, 1, const_cast<float*> (response[ch]), 0, length);
    if (c->start_process (0, SCHED_OTHER) != 0)
        return nullptr;
    std::vector<float> warm[2] = { std::vector<float> ((size_t) blockSize), std::vector<float> ((size_t) blockSize) };
    float* w[2] = { warm[0].data(), warm[1].data() };
    for (int i = 0; i < (int) (2 * rate / blockSize); ++i)
    {
        const size_t pos = ((size_t) i * (size_t) blockSize) % (size_t) (inputLength - blockSize + 1);
        const float* in[2] = { warmInput[0] + pos, warmInput[1] + pos };
        processZita (*c, in, w, blockSize);
    }
    conv = c;
    return conv;
}

#endif

// Loads the bank with the engine's segment plan for a stereo response of `total` samples at
// (rate, blockSize): the planner's chain of half-overlapping segments, each part windowed so that
// the parts add up to the response. Returns the segment count.
inline int loadEnginePlan (kesh::RenderSegmentBank& bank, const float* const response[2], int total, double rate,
                           int blockSize)
{
    using namespace kesh::segmentplan;
    kesh::SegmentBoundaries b[maxSegments];
    const int count = planSegmentBoundaries (firstSegmentLength (blockSize, total),
                                             segmentLengthCap (rate, total / rate), total, b);
    assignPartitionSizes (b, count, partitionCapFor (count, blockSize, rate));
    const int old = bank.segmentCount;
    bank.segmentCount = count;
    bank.resize (count);
    for (int k = old; k < count; ++k)
        bank.initSegment (k);
    std::vector<float> part[2];
    for (int k = 0; k < count; ++k)
    {
        const kesh::SegmentBoundaries& s = b[k];
        for (int c = 0; c < 2; ++c)
        {
            part[c].assign ((size_t) s.length(), 0.0f);
            for (int i = s.start; i < s.end && i < total; ++i)
            {
                float w = 1.0f;
                if (i < s.fadeInEnd)
                    w *= (float) (i - s.start) / (float) (s.fadeInEnd - s.start);
                if (i >= s.fadeOutStart)
                    w *= 1.0f - (float) (i - s.fadeOutStart) / (float) (s.end - s.fadeOutStart);
                part[c][(size_t) (i - s.start)] = w * response[c][(size_t) i];
            }
        }
        const float* r[2] = { part[0].data(), part[1].data() };
        bank.loadSegment (k, s, r);
    }
    return count;
}

// The bank as a plain convolver: the engine's plan for the response, every effect off, stereo
// width 1 on both bands, balance centred, no input crossfeed and the output all-pass bypassed,
// so that its output is the convolution.
inline void preparePlainBank (kesh::RenderSegmentBank& bank, const float* const response[2], int total, double rate,
                              int blockSize)
{
    bank.prepare (rate, blockSize, 2);
    loadEnginePlan (bank, response, total, rate, blockSize);
    bank.setOutputAllpassBypassed (true);
    kesh::SegmentSwitches& sw = bank.switches;
    sw.chorusEnabled = sw.phaseDistortionEnabled = sw.saturationEnabled = false;
    sw.chorusConstant = sw.phaseDistortionConstant = sw.saturationConstant = sw.stereoConstant = true;
    for (int i = 0; i < bank.segmentCount; ++i)
    {
        kesh::SegmentParameters p;
        p.widthHigh = p.widthLow = 1.0f;
        p.balance = 0.5f;
        p.inputCrossover = 0.0f;
        p.phaseDistortion = 0.0f;
        bank.updateSegment (i, p);
    }
}
} // namespace benchanchors
