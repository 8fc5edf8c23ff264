// One part of the reverb's impulse response with everything that turns the input into that
// part's contribution to the output: its convolvers, the per-channel phase-distortion state and
// its effects (chorus, saturation, stereo stage). Owned and run by RenderSegmentBank.
//
// Every segment holds the convolvers of both channels whatever the channel count it was made
// for, so a later change of channel count finds them in place (they stay silent until a
// response is loaded).
#pragma once

#include "kesh/core/AlignedBuffer.h"
#include "lumiro/engine/BandFilters.h"
#include "lumiro/engine/ChorusModulator.h"
#include "lumiro/engine/FastConvFade.h"
#include "lumiro/engine/SaturationStage.h"
#include "lumiro/engine/SegmentPlan.h"
#include "lumiro/engine/StereoStage.h"
#include "lumiro/engine/VelvetNoiseGenerator.h"

#include <memory>

namespace kesh
{
// Order of the effect flags everywhere: chorus, phase distortion, saturation, stereo.
enum SegmentEffect
{
    effectChorus = 0,
    effectPhaseDistortion = 1,
    effectSaturation = 2,
    effectStereo = 3,
    numSegmentEffects = 4
};

struct SegmentChannelState
{
    double sampleRate = 48000.0;
    float amount = 0.0f, wetGain = 0.0f, dryGain = 1.0f; // phase-distortion mix
    float fxMinFreq = 100.0f, fxMaxFreq = 5000.0f;       // effect band, Hz
    VelvetNoiseGenerator noise;
    BandFilter band;
};

struct RenderSegment;

// The effects' work areas of one block, shared by all the segments of a bank: the segments run
// one after another on one thread, and no effect keeps anything in them from one block to the
// next (its state lives in the segment).
struct EffectScratch
{
    AlignedBuffer dry { 64 };                                         // phase distortion: its input
    AlignedBuffer band[2] { AlignedBuffer (64), AlignedBuffer (64) }; // and its band filter's
    AlignedBuffer kept[4] { AlignedBuffer (64), AlignedBuffer (64), AlignedBuffer (64), AlignedBuffer (64) }; // band splits
    AlignedBuffer work { 64 };                                        // saturation: oversampled spans
    AlignedBuffer levels[2] { AlignedBuffer (64), AlignedBuffer (64) }; // and its levels

    // Sized for blocks of `block` samples and written (the audio thread's first use faults no
    // page in). Only while no segment runs. False when memory ran out.
    bool prepare (int block);
    // The segment's effects work here from now on (before they are prepared).
    void attach (RenderSegment& s);
};

struct RenderSegment
{
    SegmentBoundaries header;  // start: first response sample and input delay; end: one past the last
    // A hand-over that moves the segment or restarts its convolvers takes one channel per block:
    // until its turn, channel heldChannel (-1: none) keeps its response at heldStart.
    int heldChannel = -1;
    int heldStart = 0;
    int startOf (int channel) const { return channel == heldChannel ? heldStart : header.start; }
    bool hasSecondConvolver = false; // segment 0: the response is longer than its head
    std::unique_ptr<FastConvFade> convolvers[2];       // zero latency in segment 0, delayed elsewhere
    std::unique_ptr<FastConvFade> secondConvolvers[2]; // segment 0 only: the rest after the head
    int secondOffset = 0; // response position where the second convolvers start (the head length)
    float inputCrossfeed = 0.5f;
    // (What every block reads of a segment lies above; its effects' state, many pages of it,
    // below.)
    SegmentChannelState channels[2];
    SaturationStage saturation;
    StereoStage stereo;
    ChorusModulator modulator;
    // The effect settings applied last (settings equal to them change nothing).
    SegmentParameters appliedParameters;
    bool parametersApplied = false;

    // Resets the state of every effect whose flag is set.
    void resetEffects (const bool flags[numSegmentEffects]);

    // True when no convolver of the segment holds an audible response.
    bool isSilent() const;
};
} // namespace kesh
