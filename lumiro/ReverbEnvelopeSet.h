#pragma once

// The reverb's 23 time envelopes: identifiers, the order of the controllers (member order) and of
// the engine's envelopes (engine order), the display order, which part of the engine an edit
// dirties, the range over which the normalised targets map to plain values, the default shape
// of a new state, and whether the envelope stretches with the reverb time.

#include "kesh/core/ParameterRange.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

namespace kesh
{
class CSplineEnvelopeController;

struct ReverbEnvelopeInfo
{
    enum class Shape
    {
        constant, // one point at 0 ms whose target is n(defaultPlain) through the range
        fixed,    // one point at 0 ms with target defaultPlain as it is (already normalised)
        volume,   // 0 at 0 ms and 39 ms, n(-12.4 dB) at 40 ms, 0 at 1500 ms
        density,  // n(200) at 0 ms, n(12000) at 250 ms
        highCut   // n(10000 Hz) at 0 ms, n(100 Hz) at 1500 ms
    };

    const char* name;             // envelope identifier text (type of the child of "envelopes")
    int member;                   // index in ReverbDataController::envelopeControllers
    int engine;                   // index of the engine envelope it feeds
    int displayOrder;             // "displayorder" of a new envelope
    bool affectsImpulseResponse;  // an edit sets impulseResponseDirty
    bool affectsEffects;          // an edit sets effectsDirty
    bool scaledWithReverbTime;    // its times stretch when the reverb time changes
    const ParameterRange* range;  // normalises the targets
    Shape shape;
    float defaultPlain;           // plain value of a constant default (or the target for Shape::fixed)

    /** The single target of a constant default shape, computed through the range (single
        precision, as the range converts), as a double. */
    double defaultTarget() const;
    /** Writes the default shape into the controller as a new envelope tree of type `name`. */
    void makeDefaultShape (CSplineEnvelopeController& controller, juce::UndoManager* undoManager) const;
};

/** The envelopes in attach order (the order of the children of "envelopes" in a new state). */
const std::array<ReverbEnvelopeInfo, 23>& reverbEnvelopes() noexcept;

/** The envelope with that identifier text, or null. */
const ReverbEnvelopeInfo* findReverbEnvelope (const juce::Identifier& id) noexcept;

/** Member indices of the envelopes that stretch with the reverb time, in the order they are
    scaled (20 of them; "highcutpoles", "lowcutpoles" and "inputxover" keep their times). */
const std::array<int, 20>& reverbTimeScaledMembers() noexcept;
} // namespace kesh
