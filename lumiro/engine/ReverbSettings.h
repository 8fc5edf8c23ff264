#pragma once

// Hand-over of the reverb's settings from the message thread to the audio thread. The audio
// thread never reads the state tree or an envelope controller: whenever a setting changes, the
// message thread builds a complete, immutable record of the impulse-response part or the effect
// part (switch values and the envelopes' built splines) and publishes it through a triple buffer;
// the engine's pull takes the newest published record and then raises nothing but atomic flags.

#include "kesh/core/CSplineEnvelope.h"
#include "lumiro/params/ParameterTable.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kesh
{
/** Number of envelopes of the reverb, and how many of them (engine order 0..11) shape the impulse
    response; the rest (12..22) drive the per-segment effects. */
constexpr int numReverbEnvelopes = 23;
constexpr int numImpulseResponseEnvelopes = 12;
constexpr int numEffectEnvelopes = numReverbEnvelopes - numImpulseResponseEnvelopes;

/** The impulse-response part: switches read from "params" and the splines of the envelopes in
    engine order 0..11 ("volume" .. "peqbbandwidth"). A record starts with the defaults of a new
    state (the property table). */
struct ReverbImpulseResponseSnapshot
{
    float reflectionsLevel = defaultOf (lumiro::property::reflectionsLevel); // dB; -60 means off
    float roomSize = defaultOf (lumiro::property::roomSize);                 // m
    int32_t reflectionsConfig = (int32_t) defaultOf (lumiro::property::reflectionsConfig); // 0 sparse, 1 normal, 2 dense
    bool peqAEnabled = defaultOf (lumiro::property::peqAEnabled) != 0.0f;
    bool peqBEnabled = defaultOf (lumiro::property::peqBEnabled) != 0.0f;
    // milliseconds (at 120 bpm when the pre-delay follows the tempo)
    float preDelayMs = defaultOf (lumiro::property::preDelay);
    int32_t noiseSeed = 0; // a new state draws its own
    std::array<CSplineEnvelope, numImpulseResponseEnvelopes> envelopes;

    static constexpr float defaultOf (const lumiro::PropertyInfo& info) noexcept { return (float) info.defaultValue; }
};

/** The effect part: the three effect switches and the splines of engine envelopes 12..22. */
struct ReverbEffectSnapshot
{
    bool phaseDistortionEnabled = lumiro::property::phaseDistEnabled.defaultValue != 0.0;
    bool saturationEnabled = lumiro::property::saturationEnabled.defaultValue != 0.0;
    bool chorusEnabled = lumiro::property::chorusEnabled.defaultValue != 0.0;
    std::array<CSplineEnvelope, numEffectEnvelopes> envelopes;
};

/** Triple buffer of three records of one kind, one writer thread and one reader thread. The
    writer fills back() and publish()es it; the reader calls takeNewest() and then reads front()
    until its next take. No record is allocated or freed after construction; a record's vectors
    grow only on the writer's side (the reader's record is never the one being written). */
template <typename Record>
class SnapshotMailbox
{
public:
    /** Writer: the record to fill (it holds what was published two rounds ago, or defaults). */
    Record& back() noexcept { return records[backIndex]; }

    /** Writer: hands the filled record over; the reader's next take sees it. */
    void publish() noexcept
    {
        backIndex = middle.exchange (backIndex | freshBit, std::memory_order_acq_rel) & indexMask;
    }

    /** Reader: moves to the newest published record when there is one; true when it moved. */
    bool takeNewest() noexcept
    {
        if ((middle.load (std::memory_order_relaxed) & freshBit) == 0)
            return false;
        frontIndex = middle.exchange (frontIndex, std::memory_order_acq_rel) & indexMask;
        return true;
    }

    /** Reader: the record taken last (defaults before the first take). */
    const Record& front() const noexcept { return records[frontIndex]; }

    /** True when a published record waits to be taken. */
    bool hasFresh() const noexcept { return (middle.load (std::memory_order_acquire) & freshBit) != 0; }

private:
    static constexpr int freshBit = 4;
    static constexpr int indexMask = 3;

    std::array<Record, 3> records {};
    int backIndex = 0;                 // writer's own
    int frontIndex = 1;                // reader's own
    std::atomic<int> middle { 2 };     // index of the shared record, with freshBit when new
};
/** The tail-reset edge, in one place. Two levels feed it: the "usertailreset" property (the
    owner's thread) and the host's "Reset Tail" parameter (the engine's thread, every block); a
    rising edge of either arms one reset, and so does a request (the processor's, when a fade into
    bypass ends). The engine takes the armed reset and hands it to its bank. */
class TailResetEdge
{
public:
    /** A new level: its rising edge arms one reset. */
    void setLevel (bool level) noexcept
    {
        if (! tailResetLevel.exchange (level, std::memory_order_relaxed) && level)
            tailResetPending.store (true, std::memory_order_relaxed);
    }

    /** Arms one reset whatever the level. */
    void request() noexcept { tailResetPending.store (true, std::memory_order_relaxed); }

    /** The engine's thread: true once per armed reset. */
    bool takePending() noexcept { return tailResetPending.exchange (false, std::memory_order_acq_rel); }

    bool isPending() const noexcept { return tailResetPending.load (std::memory_order_relaxed); }
    bool getLevel() const noexcept { return tailResetLevel.load (std::memory_order_relaxed); }

private:
    std::atomic<bool> tailResetLevel { false };   // the last level of either source
    std::atomic<bool> tailResetPending { false }; // one tail reset due; the engine consumes it
};

/** Told of every impulse-response record on the owner's thread just before it is published (the
    engine sets storage aside for what the record's plans need before the audio thread can see it). */
class ImpulseResponseObserver
{
public:
    virtual ~ImpulseResponseObserver() = default;
    virtual void willPublish (const ReverbImpulseResponseSnapshot& record) = 0;
};

/** What the engine's owner writes and the engine's thread reads: the two settings mailboxes with
    their dirty flags, the tempo links and the tail-reset edge. Every other setting travels in the
    records. */
struct ReverbEngineControls
{
    std::atomic<ImpulseResponseObserver*> observer { nullptr };
    std::atomic<bool> impulseResponseDirty { false };
    std::atomic<bool> effectsDirty { false };
    // The tempo links ("timebase" 1: envelope times in beats; "predelaybase" 2: the pre-delay in
    // beats), read by the engine's thread at every tempo change and plan. A change of either also
    // publishes a record, so the next plan follows it.
    std::atomic<int32_t> timeBase { 0 };
    std::atomic<int32_t> preDelayBase { 0 };
    // "disperse" is stored with the state and kept here; no part of the engine reads it.
    std::atomic<bool> disperse { true };
    TailResetEdge tailReset;

    SnapshotMailbox<ReverbImpulseResponseSnapshot> impulseResponseSettings;
    SnapshotMailbox<ReverbEffectSnapshot> effectSettings;

    /** Writer side (the owner's thread): the record has been filled; tells the observer, publishes
        it, then raises its dirty flag. */
    void publishImpulseResponseSettings() noexcept;
    void publishEffectSettings() noexcept;
    /** Writer side: raises the effect flag without a new record; the engine's next pull works
        the segments' effect settings out again from the record it holds (for a new plan, which
        moves the segments, while the effect envelopes stay as they were). */
    void markEffectsDue() noexcept { effectsDirty.store (true, std::memory_order_release); }

    /** Reader side (the engine's thread): takes the newest impulse-response record when the flag
        is set; null when there was nothing due. The record stays valid until the next take. */
    const ReverbImpulseResponseSnapshot* takeImpulseResponseSettings() noexcept;
    const ReverbEffectSnapshot* takeEffectSettings() noexcept;
};
} // namespace kesh
