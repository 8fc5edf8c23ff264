// Time-varying cascade of second-order IIR sections on one or two float channels, filtered
// in place in double precision by KXVL's section engine.
//
// Every new set of targets starts a linear coefficient ramp of 32 samples from the current
// (possibly partly ramped) coefficients. A section whose target is the identity keeps running
// until its state has settled (output history equal to input history) and is then skipped;
// when it becomes active again its state is rebuilt from its neighbours, or from the last
// inputs remembered while nothing ran, so the output continues without a step.
//
// One thread uses a cascade; processing neither allocates nor locks.
#pragma once

#include "lumiro/dsp/PoleZero.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kesh
{
// The section engine's cascade entry point; kxvl_sos_cascade unless a test installs another.
using SosCascadeKernel = void (*) (const kxvl_sos_filter*, float**, size_t, size_t, int);

// Scalar double-precision model of kxvl_sos_cascade (same arguments, same results up to
// rounding): the reference the cascade's tests compare against.
void referenceSosCascade (const kxvl_sos_filter* filter, float** channels, size_t channelCount,
                          size_t sampleCount, int ramp);

template <int N, int Channels = (N == 1 ? 1 : 2)>
class SectionCascade
{
    static_assert (N >= 1 && N <= 65535, "capacity");
    static_assert (Channels == 1 || Channels == 2, "one or two channels");

public:
    static constexpr int capacity = N;
    static constexpr int channels = Channels;
    static constexpr int rampLength = 32;
    static constexpr double rampStep = 1.0 / rampLength;

    enum Status : uint8_t { active = 0, identityRunning = 1, identitySkipped = 2 };

    SectionCascade() { initIdentitySections(); }

    // Every section and target the identity with zero increments, states and last inputs 0.
    void initIdentitySections()
    {
        const kxvl_sos_coeffs identity { 0.0, 0.0, 1.0, 0.0, 0.0 };
        for (int i = 0; i < N; ++i)
        {
            sections[i].value = identity;
            sections[i].increment = {};
            targets[i] = identity;
            status[i] = active;
            order[i] = 0;
        }
        for (auto& s : states)
            s = {};
        for (auto& l : lastInputs)
            l = {};
        sectionCount = 0;
        rampRemaining = 0;
        orderDirty = true;
        activeCount = 0;
        pendingIdentity = 0;
    }

    // New targets for sections 0..count-1 from a digital list; count > N does nothing.
    template <int Capacity>
    void setSections (const PoleZeroList<Capacity>& list, int count)
    {
        if (count < 0 || count > N || count > Capacity)
            return;
        kxvl_sos_coeffs t[N];
        for (int i = 0; i < count; ++i)
            t[i] = sectionCoefficients (list.sections[i]);
        setTargets (t, count);
    }

    // The same from coefficient records {a1, a2, b0, b1, b2}.
    void setTargets (const kxvl_sos_coeffs* t, int count)
    {
        if (count < 0 || count > N)
            return;
        // Sections that join the cascade start as skipped identities: they ramp from the
        // identity, and their state is rebuilt from the signal where they join, not left over
        // from whenever they last ran.
        for (int i = sectionCount; i < count; ++i)
        {
            sections[i].value = { 0.0, 0.0, 1.0, 0.0, 0.0 };
            sections[i].increment = {};
            status[i] = identitySkipped;
        }
        for (int i = 0; i < count; ++i)
        {
            setTarget (i, t[i]);
            setSectionActive (i, isIdentitySection (t[i]));
        }
        sectionCount = count;
        orderDirty = true;
        rampRemaining = rampLength;
    }

    // Target of one section in use (s below the section count) with its increment; the owner
    // then calls setSectionActive and startRamp itself. setTargets changes the count.
    void setTarget (int s, const kxvl_sos_coeffs& t)
    {
        targets[s] = t;
        const kxvl_sos_coeffs& c = sections[s].value;
        sections[s].increment = { (t.a1 - c.a1) * rampStep, (t.a2 - c.a2) * rampStep,
                                  (t.b0 - c.b0) * rampStep, (t.b1 - c.b1) * rampStep,
                                  (t.b2 - c.b2) * rampStep };
    }

    void startRamp() { rampRemaining = rampLength; }

    // Status update of section s after its target changed.
    void setSectionActive (int s, bool isIdentity)
    {
        if (isIdentity)
        {
            if (status[s] == active)
            {
                status[s] = identityRunning;
                orderDirty = true;
            }
            return;
        }
        if (status[s] == identitySkipped)
            restoreSectionState (s);
        if (status[s] != active)
        {
            status[s] = active;
            orderDirty = true;
        }
    }

    // Filters numChannels (at most Channels) channels of numSamples in place.
    void process (float* const* channelData, int numSamples, int numChannels)
    {
        numChannels = std::min (std::max (numChannels, 0), Channels);
        if (numSamples <= 0 || numChannels == 0)
            return;
        if (orderDirty)
            rebuildOrder();

        int rampPart = 0;
        if (rampRemaining > 0)
        {
            rampPart = std::min (numSamples, rampRemaining);
            runKernel (channelData, 0, rampPart, numChannels, true);
            advanceRamp (rampPart);
        }
        if (rampPart < numSamples)
            runKernel (channelData, rampPart, numSamples - rampPart, numChannels, false);

        if (pendingIdentity > 0 && rampRemaining <= 0)
        {
            bool changed = false;
            for (int s = 0; s < sectionCount; ++s)
            {
                if (status[s] == identityRunning && hasSettled (s, numChannels))
                {
                    status[s] = identitySkipped;
                    changed = true;
                }
            }
            if (changed)
            {
                orderDirty = true;
                rebuildOrder();
            }
        }
        if (activeCount == 0)
            rememberLastInputs (channelData, numSamples, numChannels);
    }

    void processMono (float* data, int numSamples) { process (&data, numSamples, 1); }
    void processStereo (float* const* channelData, int numSamples, int numChannels)
    {
        process (channelData, numSamples, numChannels);
    }

    void advanceRamp (int n)
    {
        rampRemaining -= n;
        if (rampRemaining <= 0)
        {
            finishRamp();
            return;
        }
        for (int i = 0; i < sectionCount; ++i)
        {
            kxvl_sos_coeffs& c = sections[i].value;
            const kxvl_sos_coeffs& d = sections[i].increment;
            c.a1 += n * d.a1;
            c.a2 += n * d.a2;
            c.b0 += n * d.b0;
            c.b1 += n * d.b1;
            c.b2 += n * d.b2;
        }
    }

    void finishRamp()
    {
        for (int i = 0; i < sectionCount; ++i)
        {
            sections[i].value = targets[i];
            sections[i].increment = {};
        }
        rampRemaining = 0;
    }

    // Output history equals input history within 1e-7 relative, on every channel.
    bool hasSettled (int s, int numChannels) const
    {
        for (int c = 0; c < std::min (numChannels, Channels); ++c)
        {
            const kxvl_sos_state& st = states[c * N + s];
            const double tol = 1e-7 * std::max ({ 1.0, std::abs (st.x1), std::abs (st.x2) });
            if (! (std::abs (st.y1 - st.x1) <= tol) || ! (std::abs (st.y2 - st.x2) <= tol))
                return false;
        }
        return true;
    }

    // State of a skipped section from the nearest run section before it (its outputs), else
    // after it (its inputs), else the remembered last inputs.
    void restoreSectionState (int s)
    {
        int prev = -1, next = -1;
        for (int i = std::min (sectionCount, s) - 1; i >= 0; --i)
            if (status[i] != identitySkipped)
            {
                prev = i;
                break;
            }
        for (int j = s + 1; j < sectionCount; ++j)
            if (status[j] != identitySkipped)
            {
                next = j;
                break;
            }
        for (int c = 0; c < Channels; ++c)
        {
            double a = lastInputs[c].x1, b = lastInputs[c].x2;
            if (prev >= 0)
            {
                a = states[c * N + prev].y1;
                b = states[c * N + prev].y2;
            }
            else if (next >= 0)
            {
                a = states[c * N + next].x1;
                b = states[c * N + next].x2;
            }
            states[c * N + s] = { a, b, a, b };
        }
    }

    // States of the sections in use and the last inputs cleared; the ramp ends.
    void resetStates()
    {
        for (int c = 0; c < Channels; ++c)
        {
            for (int s = 0; s < sectionCount; ++s)
                states[c * N + s] = {};
            lastInputs[c] = {};
        }
        finishRamp();
    }
    void reset() { resetStates(); }

    void rememberLastInputs (const float* const* channelData, int numSamples, int numChannels)
    {
        for (int c = 0; c < std::min (numChannels, Channels); ++c)
        {
            if (numSamples >= 2)
            {
                lastInputs[c].x1 = channelData[c][numSamples - 1];
                lastInputs[c].x2 = channelData[c][numSamples - 2];
            }
            else if (numSamples == 1)
            {
                lastInputs[c].x2 = lastInputs[c].x1;
                lastInputs[c].x1 = channelData[c][0];
            }
        }
    }

    void runKernel (float* const* channelData, int start, int count, int numChannels, bool ramp)
    {
        if (activeCount == 0 || count <= 0)
            return;
        float* ptrs[Channels];
        for (int c = 0; c < numChannels; ++c)
            ptrs[c] = channelData[c] + start;
        const kxvl_sos_filter filter { sections, states, order, (uint64_t) activeCount, (uint64_t) N };
        kernel (&filter, ptrs, (size_t) numChannels, (size_t) count, ramp ? 1 : 0);
    }

    // True while a section whose target is the identity still runs: it may retire at the end of
    // any process call, so only then does splitting a call into several change the output.
    bool hasRunningIdentity() const
    {
        for (int s = 0; s < sectionCount; ++s)
            if (status[s] == identityRunning)
                return true;
        return false;
    }

    // ---- inspection and test seams -------------------------------------------------------
    int getSectionCount() const { return sectionCount; }
    int getRampRemaining() const { return rampRemaining; }
    int getActiveCount() const
    {
        return orderDirty ? countRunSections() : activeCount;
    }
    Status getStatus (int s) const { return (Status) status[s]; }
    const kxvl_sos_coeffs& getCoefficients (int s) const { return sections[s].value; }
    const kxvl_sos_coeffs& getTarget (int s) const { return targets[s]; }
    const kxvl_sos_state& getState (int channel, int s) const { return states[channel * N + s]; }
    void setKernel (SosCascadeKernel k) { kernel = k != nullptr ? k : &kxvl_sos_cascade; }

private:
    void rebuildOrder()
    {
        activeCount = 0;
        pendingIdentity = 0;
        for (int s = 0; s < sectionCount; ++s)
        {
            if (status[s] != identitySkipped)
                order[activeCount++] = (uint16_t) s;
            if (status[s] == identityRunning)
                ++pendingIdentity;
        }
        orderDirty = false;
    }

    int countRunSections() const
    {
        int n = 0;
        for (int s = 0; s < sectionCount; ++s)
            n += status[s] != identitySkipped;
        return n;
    }

    struct LastInputs
    {
        double x1, x2;
    };

    int sectionCount = 0;
    int rampRemaining = 0;
    bool orderDirty = true;
    int activeCount = 0;
    int pendingIdentity = 0;
    uint8_t status[N];
    uint16_t order[N];
    LastInputs lastInputs[Channels];
    SosCascadeKernel kernel = &kxvl_sos_cascade;
    alignas (64) kxvl_sos_section sections[N];
    alignas (64) kxvl_sos_coeffs targets[N];
    alignas (64) kxvl_sos_state states[Channels * N];
};
} // namespace kesh
