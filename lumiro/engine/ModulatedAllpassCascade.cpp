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

// sin x and cos x for |x| <= 1.6 from their Taylor series (the first term left out is below 2e-18
// there). The designs need no other range, and unlike the library's functions the series
// vectorise over the sections: every section is designed at once, every 32 samples.
inline double sinSeries (double x)
{
    const double z = x * x;
    double p = -3.868170170630684e-23;
    p = p * z + 1.9572941063391263e-20;
    p = p * z - 8.22063524662433e-18;
    p = p * z + 2.8114572543455206e-15;
    p = p * z - 7.647163731819816e-13;
    p = p * z + 1.6059043836821613e-10;
    p = p * z - 2.505210838544172e-08;
    p = p * z + 2.7557319223985893e-06;
    p = p * z - 0.0001984126984126984;
    p = p * z + 0.008333333333333333;
    p = p * z - 0.16666666666666666;
    return x + x * (z * p);
}

inline double cosSeries (double x)
{
    const double z = x * x;
    double p = 1.6117375710961184e-24;
    p = p * z - 8.896791392450574e-22;
    p = p * z + 4.110317623312165e-19;
    p = p * z - 1.5619206968586225e-16;
    p = p * z + 4.779477332387385e-14;
    p = p * z - 1.1470745597729725e-11;
    p = p * z + 2.08767569878681e-09;
    p = p * z - 2.755731922398589e-07;
    p = p * z + 2.48015873015873e-05;
    p = p * z - 0.001388888888888889;
    p = p * z + 0.041666666666666664;
    p = p * z - 0.5;
    return 1.0 + z * p;
}

// std::max and std::min by value (the same results, NaN included), which vectorise.
inline double larger (double a, double b) { return a < b ? b : a; }
inline double smaller (double a, double b) { return b < a ? b : a; }

// a1 and a2 of n sections (section i at frequency f[i], with c2[i] = cos(2 pi min(f[i], 0.4995)),
// and pole parameter p[i]); not finite, or |a2| >= 1, where the design fails. Every section's
// result comes from its own operations alone: it does not depend on n or on its neighbours.
constexpr int mostDesigns = ModulatedAllpassCascade::designBatch * ModulatedAllpassCascade::numSections;

void designAll (int n, const float* f, const double* c2, const float* p, double* a1, double* a2)
{
    constexpr double halfPiHigh = 1.5707963267948966, halfPiLow = 6.123233995736766e-17;
    // In stages over all sections, each stage's loop free of a chain from one section to the
    // next: the long chain within a design (two series, square roots, divisions) then overlaps
    // with the other sections' instead of being waited out one vector at a time.
    double cw[mostDesigns], x[mostDesigns];
    n = std::min (n, mostDesigns);
    for (int i = 0; i < n; ++i)
    {
        const double fd = f[i], pd = p[i];
        const double w = smaller (larger (std::sqrt ((0.5 / fd) * (0.5 / pd)), 0.01), 1.5);
        cw[i] = cosSeries (w);
    }
    for (int i = 0; i < n; ++i)
    {
        const double fd = f[i], pd = p[i], c1 = cw[i];
        const double A = c1 + 1.0;
        const double K = std::sqrt (((0.25 / (pd * pd) - 1.0) * A + 2.0) * A) / pd
                       - (0.5 / (pd * pd)) * A + c1 - 1.0;
        const double theta = twoPi * smaller (fd * std::sqrt (K / (c1 - 1.0)), 0.499);
        // theta lies in [0, pi): sin theta = cos x and cos theta = -sin x for x = theta - pi/2
        x[i] = (theta - halfPiHigh) - halfPiLow;
    }
    for (int i = 0; i < n; ++i)
    {
        const double c1 = cw[i];
        const double E = std::sqrt (0.5 + 0.5 * c1) * cosSeries (x[i]);
        const double F = (-sinSeries (x[i]) - c2[i]) * std::sqrt (0.5 - 0.5 * c1);
        const double G = -1.0 / (E + F);
        a1[i] = 2.0 * c2[i] * E * G;
        a2[i] = (F - E) * G;
    }
}

bool allpassOf (double a1, double a2, kxvl_sos_coeffs& out)
{
    if (! std::isfinite (a1) || ! std::isfinite (a2) || std::abs (a2) >= 1.0)
        return false;
    out = { a1, a2, a2, a1, 1.0 };
    return true;
}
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
    for (int i = 0; i < designBatch * numSections; ++i)
    {
        frequencies[i] = sectionFrequency (i % numSections);
        cosines[i] = frequencyCosine (frequencies[i]);
    }
    for (float& d : designedFor)
        d = std::numeric_limits<float>::quiet_NaN();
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
    // The modulation does not hear the signal: the steps this call reaches are designed ahead,
    // a batch at a time, and installed where they fall.
    float poles[designBatch * numSections];
    double a1[designBatch * numSections], a2[designBatch * numSections];
    int designed = 0, installed = 0;
    int stepsLeft = n >= samplesUntilUpdate ? 1 + (n - samplesUntilUpdate) / updateInterval : 0;
    for (int done = 0; done < n;)
    {
        const int chunk = std::min ({ updateInterval, samplesUntilUpdate, n - done });
        for (int c = 0; c < numChannels; ++c)
            at[c] = channels[c] + done;
        cascade.process (at, chunk, numChannels);
        samplesUntilUpdate -= chunk;
        if (samplesUntilUpdate <= 0)
        {
            if (installed == designed)
            {
                designed = std::min (stepsLeft, designBatch);
                stepsLeft -= designed;
                installed = 0;
                for (int k = 0; k < designed; ++k)
                    advanceSlots (poles + k * numSections);
                designAll (designed * numSections, frequencies, cosines, poles, a1, a2);
            }
            const int at0 = installed * numSections;
            installDesigns (poles + at0, a1 + at0, a2 + at0);
            ++installed;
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
    double a1, a2;
    designAll (1, &f, &c2, &p, &a1, &a2);
    return allpassOf (a1, a2, out);
}

void ModulatedAllpassCascade::update()
{
    float poles[numSections];
    double a1[numSections], a2[numSections];
    advanceSlots (poles);
    designAll (numSections, frequencies, cosines, poles, a1, a2);
    installDesigns (poles, a1, a2);
}

void ModulatedAllpassCascade::advanceSlots (float* poles)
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

    for (int i = 0; i < numSections; ++i)
    {
        Slot& s = slots[i];
        if (s.stepsRemaining > 0.0f)
        {
            s.stepsRemaining -= 1.0f;
            s.current = s.target - s.stepsRemaining * s.increment;
        }
        poles[i] = s.current;
    }
}

void ModulatedAllpassCascade::installDesigns (const float* poles, const double* a1, const double* a2)
{
    kxvl_sos_coeffs targets[numSections];
    for (int i = 0; i < numSections; ++i)
    {
        // (a slot at rest keeps its section: the same design again)
        if (poles[i] == designedFor[i])
            targets[i] = cascade.getTarget (i);
        else if (allpassOf (a1[i], a2[i], targets[i]))
            designedFor[i] = poles[i];
        else
            targets[i] = cascade.getTarget (i); // keep the last valid all-pass
    }
    cascade.setTargets (targets, numSections);
}
} // namespace kesh
