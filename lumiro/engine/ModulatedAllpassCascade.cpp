#include "lumiro/engine/ModulatedAllpassCascade.h"

#include "lumiro/engine/VelvetNoiseGenerator.h"
#include "lumiro/engine/SeedSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesh
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// Uniform double in [0, 1) from two 32-bit draws, 53 bits.
double uniformUnit (std::mt19937& rng)
{
    const uint64_t r1 = rng();
    const uint64_t r2 = rng();
    const double u = (double) ((r2 << 21) + (r1 >> 11)) * (1.0 / 9007199254740992.0);
    return u < 1.0 ? u : 0.9999999999999999;
}

double frequencyCosine (float f) { return std::cos (twoPi * std::min ((double) f, 0.4995)); }
} // namespace

float ModulatedAllpassCascade::sectionFrequency (int i)
{
    const float t = (float) i * 0.14285715f;
    if (t >= 1.0f)
        return 0.25f;
    // (two statements: a compiler that fuses a multiply-add where it folds constants would
    // otherwise give a frequency one rounding apart from the one it computes at run time)
    const float span = 0.24f * t;
    return 0.01f + span;
}

ModulatedAllpassCascade::ModulatedAllpassCascade()
{
    rng.seed (drawNondeterministicSeed());
    for (int i = 0; i < numSections; ++i)
    {
        cosines[i] = frequencyCosine (sectionFrequency (i));
        designedFor[i] = std::numeric_limits<float>::quiet_NaN();
    }
    kxvl_sos_coeffs identity[numSections];
    for (auto& c : identity)
        c = { 0.0, 0.0, 1.0, 0.0, 0.0 };
    cascade.setTargets (identity, numSections);
    cascade.finishRamp();
}

void ModulatedAllpassCascade::prepare (double rate)
{
    sampleRate = rate;
    cascade.reset();
    samplesUntilUpdate = updateInterval;
    for (Slot& s : slots)
    {
        s.current = s.target;
        s.stepsRemaining = 0.0f;
    }
    update();
    cascade.finishRamp(); // the sections start on their targets: an all-pass from the first sample
}

void ModulatedAllpassCascade::process (float* const* channels, int n, int numChannels)
{
    numChannels = std::min (std::max (numChannels, 0), 2);
    float* at[2] = { nullptr, nullptr };
    for (int done = 0; done < n;)
    {
        const int chunk = std::min ({ updateInterval, samplesUntilUpdate, n - done });
        for (int c = 0; c < numChannels; ++c)
            at[c] = channels[c] + done;
        cascade.process (at, chunk, numChannels);
        samplesUntilUpdate -= chunk;
        if (samplesUntilUpdate <= 0)
        {
            update();
            samplesUntilUpdate = updateInterval;
        }
        done += chunk;
    }
}

bool ModulatedAllpassCascade::designSection (float f, float p, kxvl_sos_coeffs& out)
{
    return designSection (f, frequencyCosine (f), p, out);
}

bool ModulatedAllpassCascade::designSection (float f, double c2, float p, kxvl_sos_coeffs& out)
{
    const double fd = f, pd = p;
    const double w = std::min (std::max (std::sqrt ((0.5 / fd) * (0.5 / pd)), 0.01), 1.5);
    const double c1 = std::cos (w);
    const double A = c1 + 1.0;
    const double K = std::sqrt (((0.25 / (pd * pd) - 1.0) * A + 2.0) * A) / pd
                   - (0.5 / (pd * pd)) * A + c1 - 1.0;
    const double theta = twoPi * std::min (fd * std::sqrt (K / (c1 - 1.0)), 0.499);
    const double E = std::sqrt (0.5 + 0.5 * c1) * std::sin (theta);
    const double F = (std::cos (theta) - c2) * std::sqrt (0.5 - 0.5 * c1);
    const double G = -1.0 / (E + F);
    const double a1 = 2.0 * c2 * E * G;
    const double a2 = (F - E) * G;
    if (! std::isfinite (a1) || ! std::isfinite (a2) || std::abs (a2) >= 1.0)
        return false;
    out = { a1, a2, a2, a1, 1.0 };
    return true;
}

void ModulatedAllpassCascade::update()
{
    if (--holdCount <= 0)
    {
        const double scaled = sampleRate * 0.03125;
        const int m = scaled > 0.0 && scaled < 1.0e9 ? (int) scaled : 0;
        holdCount = m / 2 + (int) uniformBelow (rng, (uint32_t) (m - m / 2 + 1));
        for (Slot& s : slots)
        {
            const double v = uniformUnit (rng);
            const float t = (float) (v * 0.6000000000000001 + 0.3);
            if (t != s.target)
            {
                s.increment = (t - s.current) / s.rampSteps;
                s.target = t;
                s.stepsRemaining = s.rampSteps;
            }
            s.rampSteps = (float) std::max (1, holdCount);
        }
    }

    kxvl_sos_coeffs targets[numSections];
    for (int i = 0; i < numSections; ++i)
    {
        Slot& s = slots[i];
        if (s.stepsRemaining > 0.0f)
        {
            s.stepsRemaining -= 1.0f;
            s.current = s.target - s.stepsRemaining * s.increment;
        }
        // (a slot at rest keeps its section: the same design again)
        if (s.current == designedFor[i])
            targets[i] = cascade.getTarget (i);
        else if (designSection (sectionFrequency (i), cosines[i], s.current, targets[i]))
            designedFor[i] = s.current;
        else
            targets[i] = cascade.getTarget (i); // keep the last valid all-pass
    }
    cascade.setTargets (targets, numSections);
}
} // namespace kesh
