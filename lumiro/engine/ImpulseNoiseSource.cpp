/*
 * Draws sparse impulses by walking a fractional phase through cells of cellWidth samples and
 * firing where its integer part meets impulseOffset. The call order is reset, then configure or
 * configureDensity, then the per-sample calls, because reset leaves impulseOffset at -1 and the
 * first configuration draws the first place. next adds an amplitude to what nextImpulse decides,
 * and skipQuiet moves the same phase and gap counter without drawing. All randomness comes from
 * one generator, so adding, dropping or reordering a draw changes every later impulse.
 */
#include "lumiro/engine/ImpulseNoiseSource.h"

#include <cmath>

namespace kesh
{
uint32_t ImpulseNoiseSource::uniform (uint32_t m)
{
    if (m <= 1)
    {
        // The draw is spent although the answer is fixed, so a range of one also advances the
        // generator.
        random();
        return 0;
    }
    // A draw is rejected while its low 32 bits are below (2^32 - m) mod m; that bound is below m,
    // so it is only worked out (a division) for the rare draw whose low bits are below m.
    uint64_t x = (uint64_t) (uint32_t) random() * m;
    if ((uint32_t) x < m)
    {
        const uint32_t threshold = (uint32_t) (0u - m) % m;
        while ((uint32_t) x < threshold)
            x = (uint64_t) (uint32_t) random() * m;
    }
    return (uint32_t) (x >> 32);
}

void ImpulseNoiseSource::reset (int32_t seed, double rate)
{
    random.seed ((uint32_t) seed);
    phase = 0.0f;
    // The negative offset makes the next configuration recompute cell width and amplitude for the
    // new rate, even at unchanged density and gain.
    impulseOffset = -1;
    samplesSinceImpulse = 0;
    lastSign = ((uint32_t) seed >> 5) & 1u;
    lastSignOf[0] = ((uint32_t) seed >> 6) & 1u;
    lastSignOf[1] = ((uint32_t) seed >> 7) & 1u;
    runLength = 0;
    runLengthOf[0] = runLengthOf[1] = 0;
    lastGap = -1;
    channel = 0;
    sampleRate = rate;
    maxRun = 6;
}

void ImpulseNoiseSource::configure (float newDensity, float newGain)
{
    // Must run before configureDensity, which overwrites the density compared here.
    if (impulseOffset < 0 || newDensity != density || newGain != gain)
    {
        amplitude = amplitudeFor ((float) (sampleRate / newDensity), newGain);
        gain = newGain;
    }
    configureDensity (newDensity);
}

void ImpulseNoiseSource::configureDensity (float newDensity)
{
    if (impulseOffset < 0 || newDensity != density)
    {
        density = newDensity;
        cellWidth = (float) (sampleRate / newDensity);
    }
    if (impulseOffset < 0 || cellWidth <= (float) impulseOffset)
    {
        const int range = (int) ((cellWidth - 1.0f) * jitter);
        impulseOffset = (int32_t) uniform ((uint32_t) (range > 0 ? range : 0) + 1u);
        channel = (int32_t) random() >= 0 ? 1 : 0;
    }
}

bool ImpulseNoiseSource::next (float out[2])
{
    out[0] = out[1] = 0.0f;
    int c = 0;
    bool positive = false;
    if (! nextImpulse (c, positive))
        return false;
    out[c] = impulseValue (amplitude, positive);
    return true;
}

int ImpulseNoiseSource::skipQuiet (int limit)
{
    float at = phase;
    int n = 0;
    // Stops short of the cell's last sample, since leaving a cell draws the next offset and that
    // is left to nextImpulse. With cellWidth 16, phase 0, offset 5 and limit 32 it runs 5 samples.
    while (n < limit && (int32_t) at != impulseOffset && at + 1.0f < cellWidth)
    {
        at += 1.0f;
        ++n;
    }
    phase = at;
    samplesSinceImpulse += n;
    return n;
}

bool ImpulseNoiseSource::nextImpulse (int& outputChannel, bool& emittedPositive)
{
    bool impulse = false;
    if ((int32_t) phase == impulseOffset)
    {
        const float u = (float) uniform (1000000001u) * 1e-9f;
        bool positive = u > signThreshold;

        auto limitRun = [this] (bool& sign, bool last, int32_t& run) {
            if (sign == last)
            {
                // run counts repeats after the first impulse of a sign, so with maxRun 6 the
                // seventh equal sign is inverted.
                if (++run >= maxRun)
                {
                    sign = ! sign;
                    run = 0;
                }
            }
            else
            {
                run = 0;
            }
        };
        const bool previousSign = lastSign;
        const int32_t previousRun = runLength;
        limitRun (positive, lastSign, runLength);
        bool own = positive;
        int32_t ownRun = runLengthOf[channel];
        limitRun (own, lastSignOf[channel], ownRun);
        if (own != positive)
        {
            // The output's own limit inverted the sign again: the overall run must then be
            // counted for the sign actually emitted, and the overall limit wins a conflict.
            const int32_t overallRun = own == previousSign ? previousRun + 1 : 0;
            if (overallRun < maxRun)
            {
                positive = own;
                runLength = overallRun;
                runLengthOf[channel] = ownRun;
            }
            else
            {
                // The output's count reaches maxRun or more here, so its next repeat asks for an
                // inversion again.
                runLengthOf[channel] = positive == lastSignOf[channel] ? runLengthOf[channel] + 1 : 0;
            }
        }
        else
        {
            runLengthOf[channel] = ownRun;
        }

        lastSignOf[channel] = lastSign = positive;
        outputChannel = channel;
        emittedPositive = positive;
        samplesSinceImpulse = 0;
        channel = channel == 0 ? 1 : 0;
        impulse = true;
    }

    ++samplesSinceImpulse;
    phase += 1.0f;
    if (phase >= cellWidth)
    {
        // Keeping the fraction holds the average cell length at cellWidth when that is not whole.
        phase -= cellWidth;
        const int range = (int) ((cellWidth - 1.0f) * jitter);
        if (range <= 0)
        {
            impulseOffset = 0;
            lastGap = samplesSinceImpulse;
        }
        else
        {
            impulseOffset = (int32_t) uniform ((uint32_t) range);
            // Stepping over the previous gap keeps the draw even over the remaining places. With
            // range 7, 13 samples since the impulse and lastGap 16, a draw of 3 becomes 4, a gap
            // of 17.
            if (impulseOffset + samplesSinceImpulse >= lastGap)
                ++impulseOffset;
            lastGap = impulseOffset + samplesSinceImpulse;
        }
    }
    return impulse;
}
} // namespace kesh
