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
    AlignedBuffer dry { 64 }; // the segment's signal before phase distortion
    float amount = 0.0f, wetGain = 0.0f, dryGain = 1.0f; // phase-distortion mix
    float fxMinFreq = 100.0f, fxMaxFreq = 5000.0f;       // effect band, Hz
    VelvetNoiseGenerator noise;
    BandFilter band;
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
    SegmentChannelState channels[2];
    SaturationStage saturation;
    StereoStage stereo;
    ChorusModulator modulator;
    float inputCrossfeed = 0.5f;
    // The effect settings applied last (settings equal to them change nothing).
    SegmentParameters appliedParameters;
    bool parametersApplied = false;

    // Resets the state of every effect whose flag is set.
    void resetEffects (const bool flags[numSegmentEffects]);

    // True when no convolver of the segment holds an audible response.
    bool isSilent() const;
};
} // namespace kesh
