// The road of every audio block: floating-point control, splitting of long blocks, the soft
// bypass, sanitising before and after the product's hook. Allocation-free in steady state.
#include "kesh/core/PluginProcessor.h"

#include "kesh/core/Sanitize.h"

#include <cmath>
#include <xmmintrin.h>

namespace kesh
{
namespace
{
// Flush-to-zero and denormals-are-zero for the block; the host's own bits come back after it.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); }
    ~ScopedFlushDenormals() { _mm_setcsr (saved); }

private:
    unsigned int saved;
};

template <typename T>
void sanitizeBlock (juce::AudioBuffer<T>& block)
{
    const auto n = (size_t) block.getNumSamples();
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        sanitizeSamples (block.getWritePointer (ch), n, T (1000));
}
} // namespace

//==================================================================================================
void PluginProcessor::processBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    processBlockInternal (block, midi);
}

void PluginProcessor::processBlock (juce::AudioBuffer<double>& block, juce::MidiBuffer& midi)
{
    processBlockInternal (block, midi);
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    if (getBypassParameter() != nullptr)
        processBlockInternal (block, midi);
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<double>& block, juce::MidiBuffer& midi)
{
    if (getBypassParameter() != nullptr)
        processBlockInternal (block, midi);
}

template <typename T>
void PluginProcessor::processBlockInternal (juce::AudioBuffer<T>& block, juce::MidiBuffer& midi)
{
    if (block.getNumSamples() == 0)
        return;
    const ScopedFlushDenormals flush;

    if (blockSplitter.processInChunks (*this, block, midi))
        return;

    if (! softBypass.busy)
    {
        softBypass.busy = true;
        if (softBypass.releaseHold && canReleaseBypassHold())
            softBypass.holdBypass = softBypass.releaseHold = false;
        softBypass.setLatency (getLatencySamples());
        auto* bypass = getBypassParameter();
        softBypass.bypassed = (bypass != nullptr && bypass->getValue() != 0.0f) || softBypass.holdBypass;
        softBypass.process (block, midi, *this);
        softBypass.busy = false;
        return;
    }

    // The plain road, entered from inside the soft bypass.
    sanitizeBlock (block);
    if (isNonRealtime() && ! loadingPresetFile)
        pushHostParameterChangesToPluginData();
    process (block, midi);
    sanitizeBlock (block);
}

template void PluginProcessor::processBlockInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&);
template void PluginProcessor::processBlockInternal (juce::AudioBuffer<double>&, juce::MidiBuffer&);

//==================================================================================================
template <typename T>
bool PluginProcessor::BlockSplitter::processInChunks (PluginProcessor& p, juce::AudioBuffer<T>& block, juce::MidiBuffer& midi)
{
    const int n = block.getNumSamples();
    if (maxChunkLength >= n || maxChunkLength < 1)
        return false;
    for (chunkOffset = 0; chunkOffset < n;)
    {
        const int length = juce::jmin (maxChunkLength, n - chunkOffset);
        juce::AudioBuffer<T> chunk (block.getArrayOfWritePointers(), block.getNumChannels(), chunkOffset, length);
        midiChunk.clear();
        for (auto it = midi.findNextSamplePosition (chunkOffset); it != midi.cend(); ++it)
        {
            const auto event = *it;
            if (event.samplePosition >= chunkOffset + length)
                break;
            midiChunk.addEvent (event.data, event.numBytes, event.samplePosition - chunkOffset);
        }
        p.processBlock (chunk, midiChunk);
        chunkOffset += length;
    }
    chunkOffset = 0;
    return true;
}

template bool PluginProcessor::BlockSplitter::processInChunks (PluginProcessor&, juce::AudioBuffer<float>&, juce::MidiBuffer&);
template bool PluginProcessor::BlockSplitter::processInChunks (PluginProcessor&, juce::AudioBuffer<double>&, juce::MidiBuffer&);

bool PluginProcessor::BlockSplitter::getPlayHeadPosition (PluginProcessor& p, juce::AudioPlayHead::CurrentPositionInfo& info) const
{
    info = {};
    info.frameRate = juce::AudioPlayHead::FrameRate();
    info.bpm = 120.0;
    info.timeSigNumerator = 4;
    info.timeSigDenominator = 4;

    auto* playHead = p.getPlayHead();
    if (playHead == nullptr)
        return false;
    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return false;

    const double rate = p.getSampleRate() > 0.0 ? p.getSampleRate() : 44100.0;
    const double offsetSeconds = chunkOffset / rate;
    if (auto sig = position->getTimeSignature())
    {
        info.timeSigNumerator = sig->numerator;
        info.timeSigDenominator = sig->denominator;
    }
    if (auto loop = position->getLoopPoints())
    {
        info.ppqLoopStart = loop->ppqStart;
        info.ppqLoopEnd = loop->ppqEnd;
    }
    if (auto rateInfo = position->getFrameRate())
        info.frameRate = *rateInfo;
    if (auto seconds = position->getTimeInSeconds())
        info.timeInSeconds = *seconds + offsetSeconds;
    if (auto bpm = position->getBpm())
        info.bpm = *bpm;
    if (auto bar = position->getPpqPositionOfLastBarStart())
        info.ppqPositionOfLastBarStart = *bar;
    if (auto ppq = position->getPpqPosition())
        info.ppqPosition = *ppq + info.bpm / 60.0 * offsetSeconds;
    if (auto origin = position->getEditOriginTime())
        info.editOriginTime = *origin;
    if (auto samples = position->getTimeInSamples())
        info.timeInSamples = *samples + chunkOffset;
    info.isPlaying = position->getIsPlaying();
    info.isRecording = position->getIsRecording();
    info.isLooping = position->getIsLooping();
    return true;
}

//==================================================================================================
template <> juce::AudioBuffer<float>& PluginProcessor::SoftBypass::dry<float>() { return dryFloat; }
template <> juce::AudioBuffer<double>& PluginProcessor::SoftBypass::dry<double>() { return dryDouble; }
template <> RingDelay<float>* PluginProcessor::SoftBypass::dryDelay<float>() { return dryDelayFloat; }
template <> RingDelay<double>* PluginProcessor::SoftBypass::dryDelay<double>() { return dryDelayDouble; }

void PluginProcessor::SoftBypass::reset (double rate, int blockLength, bool bypassOn)
{
    holdBypass = releaseHold = false;
    bypassed = bypassOn;
    sampleRate = rate;
    for (auto& d : dryDelayFloat)
        d.restart();
    for (auto& d : dryDelayDouble)
        d.restart();
    dryFloat.setSize (2, blockLength, false, false, true);
    dryDouble.setSize (2, blockLength, false, false, true);
    const double n = std::round ((double) fadeSeconds * juce::jmax (1.0, rate));
    fadeLengthSamples = juce::jmax (1.0, n);
    currentGain = targetGain = bypassed ? 0.0 : 1.0;
    remainingFadeSamples = 0.0;
    samplesSinceStart = 0;
}

void PluginProcessor::SoftBypass::reserveLatency (int samples)
{
    for (auto& d : dryDelayFloat)
        d.reserve (samples);
    for (auto& d : dryDelayDouble)
        d.reserve (samples);
}

void PluginProcessor::SoftBypass::setLatency (int samples)
{
    if (samples == latency)
        return;
    latency = samples;
    RingDelay<float>::setDelayForAll (dryDelayFloat, samples);
    RingDelay<double>::setDelayForAll (dryDelayDouble, samples);
}

template <typename T>
void PluginProcessor::SoftBypass::process (juce::AudioBuffer<T>& block, juce::MidiBuffer& midi, PluginProcessor& p)
{
    const int channels = block.getNumChannels();
    const int n = block.getNumSamples();
    auto& dryBuffer = dry<T>();

    // The dry path: a sanitised copy of the input, delayed by the reported latency.
    // (JUCE keeps its memory only when the old content need not be kept: it is overwritten here.)
    dryBuffer.setSize (channels, n, false, false, true);
    for (int ch = 0; ch < channels; ++ch)
        dryBuffer.copyFrom (ch, 0, block, ch, 0, n);
    sanitizeBlock (dryBuffer);
    RingDelay<T>::process (dryDelay<T>(), dryBuffer.getArrayOfWritePointers(), juce::jmin (channels, 2), n);

    const double target = bypassed ? 0.0 : 1.0;
    if (target != targetGain)
    {
        targetGain = target;
        gainStep = (target - currentGain) / fadeLengthSamples;
        remainingFadeSamples = fadeLengthSamples;
    }

    const int e = (int) remainingFadeSamples;
    if (e <= 0)
    {
        if (bypassed)
        {
            samplesSinceStart = 0;
            for (int ch = 0; ch < channels; ++ch)
                block.copyFrom (ch, 0, dryBuffer, ch, 0, n);
        }
        else
        {
            p.processBlockInternal (block, midi);
            samplesSinceStart += n;
        }
        return;
    }

    p.processBlockInternal (block, midi);
    const int before = samplesSinceStart;
    samplesSinceStart += n;
    if (before < latency)
    {
        // The processed path is not yet aligned with the delayed dry path.
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, dryBuffer, ch, 0, n);
        return;
    }

    const int m = juce::jmin (e, n);
    const double g0 = currentGain;
    remainingFadeSamples = juce::jmax (0.0, remainingFadeSamples - m);
    currentGain = remainingFadeSamples > 0.0 ? targetGain - remainingFadeSamples * gainStep : targetGain;
    for (int ch = 0; ch < channels; ++ch)
    {
        block.applyGainRamp (ch, 0, m, (T) g0, (T) currentGain);
        dryBuffer.applyGainRamp (ch, 0, m, (T) (1.0 - g0), (T) (1.0 - currentGain));
        if (m < n)
        {
            if (bypassed)
                block.clear (ch, m, n - m);
            else
                dryBuffer.clear (ch, m, n - m);
        }
        block.addFrom (ch, 0, dryBuffer, ch, 0, n);
    }
    if (e == m)
    {
        p.bypassFadeFinished();
        if (bypassed)
            samplesSinceStart = 0;
    }
}

template void PluginProcessor::SoftBypass::process (juce::AudioBuffer<float>&, juce::MidiBuffer&, PluginProcessor&);
template void PluginProcessor::SoftBypass::process (juce::AudioBuffer<double>&, juce::MidiBuffer&, PluginProcessor&);
} // namespace kesh
