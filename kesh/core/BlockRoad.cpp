// The road of every audio block: floating-point control, splitting of long blocks, the soft
// bypass, sanitising before and after the product's hook. Allocation-free in steady state.
#include "kesh/core/PluginProcessor.h"

#include "kesh/core/Sanitize.h"

#include <algorithm>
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
    // The two bits are added to the saved word, so the host's rounding mode and exception masks
    // stay in force during the block.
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

// Without a bypass parameter the block goes back untouched and undelayed. With one it takes the
// normal road, where the parameter's value, not this call, decides whether the output is dry.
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
    // The splitter answers false when the block fits in one chunk or the limit is below 1, and has
    // then processed nothing, so the whole block goes through here.
    if (! blockSplitter.processInChunks (*this, block, midi))
        processChunk (block, midi);
}

template <typename T>
void PluginProcessor::processChunk (juce::AudioBuffer<T>& chunk, juce::MidiBuffer& midi)
{
    // Done before bypassed is worked out below, so a released hold can start the fade back in with
    // this same chunk. Both flags drop together, so one request releases one hold.
    if (softBypass.releaseHold && canReleaseBypassHold())
        softBypass.holdBypass = softBypass.releaseHold = false;
    softBypass.setLatency (getLatencySamples());
    auto* bypass = getBypassParameter();
    softBypass.bypassed = (bypass != nullptr && bypass->getValue() != 0.0f) || softBypass.holdBypass;
    softBypass.process (chunk, midi, *this);
}

template <typename T>
void PluginProcessor::processAudiblePath (juce::AudioBuffer<T>& chunk, juce::MidiBuffer& midi)
{
    sanitizeBlock (chunk);
    if (isNonRealtime() && ! loadingPresetFile)
    {
        // Offline, the host's changes reach the tree (and what it drives) before the block they
        // belong to; with an editor open the tree is edited on the message thread only.
        const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        pushHostParameterChangesToPluginData (isEditorOpen() && ! onMessageThread);
    }
    process (chunk, midi);
    sanitizeBlock (chunk);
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
    // chunkOffset is a member because getPlayHeadPosition reads it while a chunk is processed.
    // With 1000 samples and a limit of 512 the chunks start at 0 and 512 with lengths 512 and 488,
    // and an event at 600 reaches the second at position 88.
    for (chunkOffset = 0; chunkOffset < n;)
    {
        const int length = juce::jmin (maxChunkLength, n - chunkOffset);
        juce::AudioBuffer<T> chunk (block.getArrayOfWritePointers(), block.getNumChannels(), chunkOffset, length);
        midiChunk.clear();
        for (auto it = midi.findNextSamplePosition (chunkOffset); it != midi.cend(); ++it)
        {
            const auto event = *it;
            // Events are sorted by position, so the first one past the chunk ends the search; a
            // later chunk finds it again from its own offset.
            if (event.samplePosition >= chunkOffset + length)
                break;
            midiChunk.addEvent (event.data, event.numBytes, event.samplePosition - chunkOffset);
        }
        p.processChunk (chunk, midiChunk);
        chunkOffset += length;
    }
    chunkOffset = 0;
    return true;
}

template bool PluginProcessor::BlockSplitter::processInChunks (PluginProcessor&, juce::AudioBuffer<float>&, juce::MidiBuffer&);
template bool PluginProcessor::BlockSplitter::processInChunks (PluginProcessor&, juce::AudioBuffer<double>&, juce::MidiBuffer&);

std::optional<juce::AudioPlayHead::PositionInfo> PluginProcessor::getPlayHeadPosition() const
{
    auto* playHead = getPlayHead();
    if (playHead == nullptr)
        return std::nullopt;
    const auto hostPosition = playHead->getPosition();
    if (! hostPosition.hasValue())
        return std::nullopt;

    // Shifted to the start of the current chunk.
    auto position = *hostPosition;
    const int offset = blockSplitter.chunkOffset;
    if (offset == 0)
        return position;
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    // At 48000 Hz and 120 bpm an offset of 480 samples adds 0.01 s, 0.02 quarter notes and 480
    // samples. Fields the host left out stay out.
    const double offsetSeconds = offset / rate;
    if (auto seconds = position.getTimeInSeconds())
        position.setTimeInSeconds (*seconds + offsetSeconds);
    if (auto ppq = position.getPpqPosition())
        position.setPpqPosition (*ppq + position.getBpm().orFallback (120.0) / 60.0 * offsetSeconds);
    if (auto samples = position.getTimeInSamples())
        position.setTimeInSamples (*samples + offset);
    return position;
}

//==================================================================================================
template <> juce::AudioBuffer<float>& PluginProcessor::SoftBypass::dry<float>() { return dryFloat; }
template <> juce::AudioBuffer<double>& PluginProcessor::SoftBypass::dry<double>() { return dryDouble; }
template <> RingDelay<float>* PluginProcessor::SoftBypass::dryDelay<float>() { return dryDelayFloat; }
template <> RingDelay<double>* PluginProcessor::SoftBypass::dryDelay<double>() { return dryDelayDouble; }

// Starts in a settled state: the gain jumps to the value for bypassOn and no fade is pending, so
// playback begins processed or dry at once. The latency is kept.
void PluginProcessor::SoftBypass::reset (double rate, int blockLength, bool bypassOn)
{
    holdBypass = releaseHold = false;
    bypassed = bypassOn;
    sampleRate = rate;
    for (auto& d : dryDelayFloat)
        d.restart();
    for (auto& d : dryDelayDouble)
        d.restart();
    // Makes room for two channels of blockLength samples; the last argument lets process shrink
    // and regrow within that without a new allocation.
    dryFloat.setSize (2, blockLength, false, false, true);
    dryDouble.setSize (2, blockLength, false, false, true);
    // Written here, so that the audio thread's first block maps none of their pages.
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill_n (dryFloat.getWritePointer (ch), blockLength, 0.0f);
        std::fill_n (dryDouble.getWritePointer (ch), blockLength, 0.0);
    }
    const double n = std::round ((double) fadeSeconds * juce::jmax (1.0, rate));
    // At least one sample, since process divides by this length; being whole, it also counts down
    // to exactly 0.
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

// Makes the dry copy first, because the hook works in place on block. The chunk is then settled
// (dry copy or processed signal alone), waiting for the processed path to fill its latency, or
// crossfading. The dry delay runs in each case, so its history is ready when a fade starts.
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
        // The step starts from the gain reached so far, so a switch in mid-fade does not jump:
        // from 0.4 back to 1 over 480 samples it is 0.00125. The new fade again lasts the full
        // length.
        gainStep = (target - currentGain) / fadeLengthSamples;
        remainingFadeSamples = fadeLengthSamples;
    }

    const int e = (int) remainingFadeSamples;
    if (e <= 0)
    {
        if (bypassed)
        {
            // The hook does not run while fully bypassed, so its path counts as empty and must
            // fill up again before the next fade in.
            samplesSinceStart = 0;
            for (int ch = 0; ch < channels; ++ch)
                block.copyFrom (ch, 0, dryBuffer, ch, 0, n);
        }
        else
        {
            p.processAudiblePath (block, midi);
            samplesSinceStart += n;
        }
        return;
    }

    p.processAudiblePath (block, midi);
    const int before = samplesSinceStart;
    samplesSinceStart += n;
    // The fade is left pending here, with gain and remaining length unchanged. With a latency of
    // 256 and chunks of 128, the chunks at 0 and 128 are dry and the fade begins with the third.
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
    // Worked out back from the target, so rounding does not pile up over chunks. Fading from 1 to
    // 0 over 480 samples, a first chunk of 128 leaves 352, and the gain is 352 / 480, about 0.733.
    currentGain = remainingFadeSamples > 0.0 ? targetGain - remainingFadeSamples * gainStep : targetGain;
    for (int ch = 0; ch < channels; ++ch)
    {
        block.applyGainRamp (ch, 0, m, (T) g0, (T) currentGain);
        dryBuffer.applyGainRamp (ch, 0, m, (T) (1.0 - g0), (T) (1.0 - currentGain));
        // The ramps stop after m samples, but the sum below covers all n, so the path that has
        // faded out must be silenced for the rest.
        if (m < n)
        {
            if (bypassed)
                block.clear (ch, m, n - m);
            else
                dryBuffer.clear (ch, m, n - m);
        }
        block.addFrom (ch, 0, dryBuffer, ch, 0, n);
    }
    // The fade has ended in this chunk, in either direction. A longer one has e above m and goes
    // on in the next chunk.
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
