/*
 * Delays a signal by a fractional, movable number of samples. prepare sizes and clears the ring,
 * setModulation splits the total delay into an integer offset and all-pass coefficients, and
 * processSample applies them to the ring and its own last outputs. Until a ring has been allocated
 * the output is 0.
 */
#include "lumiro/dsp/FractionalDelayLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

namespace kesh
{
FractionalDelayLine::~FractionalDelayLine()
{
    delete[] buffer;
}

void FractionalDelayLine::prepare (float base, float maxModulation)
{
    if (! std::isfinite (base) || base < 0.0f)
        base = 0.0f;
    if (! std::isfinite (maxModulation) || maxModulation < 0.0f)
        maxModulation = 0.0f;
    // The cap of 2^29 keeps the doubling below at 2^30 or less, within int.
    const double total = std::min ((double) base + (double) maxModulation, (double) (1 << 29));
    const int needed = (int) total + 16;

    // An unchanged base with enough room keeps the ring contents, history and current modulation.
    if (base == baseDelay && needed <= size)
        return;

    if (needed > size)
    {
        int newSize = 16;
        while (newSize < needed)
            newSize <<= 1;
        if (float* fresh = new (std::nothrow) float[(size_t) newSize])
        {
            delete[] buffer;
            buffer = fresh;
            size = newSize;
            mask = newSize - 1;
        }
    }

    baseDelay = base;
    // Must follow the updates of baseDelay and size, since both enter the clamped delay.
    setModulation (0.0f);
    if (buffer != nullptr)
        std::memset (buffer, 0, sizeof (float) * (size_t) size);
    writePosition = 0;
    readState = 0;
    std::fill (std::begin (history), std::end (history), 0.0);
}

void FractionalDelayLine::setModulation (float modulation)
{
    float x = -baseDelay - modulation;
    if (! (x <= -minimumDelay)) // also catches NaN
        x = -minimumDelay;
    if (size > 0)
        x = std::max (x, (float) -(size - 2));

    float i = std::floor (x);
    float frac = x - i;
    // Rounds so that the fraction stays small: a delay of 10.25 gives x = -10.25, floor -11 and
    // fraction 0.75, which becomes i = -10 and fraction -0.25.
    if (frac > 0.3819659948348999f)
    {
        frac -= 1.0f;
        i += 1.0f;
    }
    fraction = frac;

    // Third-order Thiran all-pass for the delay D = 4 - f (f = frac):
    //   c1 = -4 (D-4) / (D+1)                         =  4 f / (5-f)
    //   c2 =  6 (D-4)(D-3) / ((D+1)(D+2))             = -6 f (1-f) / ((5-f)(6-f))
    //   c3 = -4 (D-4)(D-3)(D-2) / ((D+1)(D+2)(D+3))   =  4 f (1-f)(2-f) / ((5-f)(6-f)(7-f))
    // over the common denominator: one division per call instead of three.
    const double f = (double) frac;
    const double u = 1.0 - f, v = 7.0 - f, p = (6.0 - f) * v;
    const double g = f / ((5.0 - f) * p);
    const double g4 = 4.0 * g;
    coefficients[0] = 1.0;
    coefficients[1] = g4 * p;
    coefficients[2] = -6.0 * g * u * v;
    coefficients[3] = g4 * u * (2.0 - f);
    integerDelay = (int) i + 3;
}

float FractionalDelayLine::processSample (float input)
{
    if (buffer == nullptr)
        return 0.0f;
    // Written before reading because at the minimum delay integerDelay is 0 and x3 is this very
    // sample. The mask also wraps negative positions, as size is a power of two.
    buffer[writePosition] = input;
    const int start = writePosition + integerDelay - 3;
    const double x0 = buffer[start & mask], x1 = buffer[(start + 1) & mask];
    const double x2 = buffer[(start + 2) & mask], x3 = buffer[(start + 3) & mask];
    double* y = history;
    const double out = x0 + coefficients[1] * (x1 - y[0]) + coefficients[2] * (x2 - y[1])
                     + coefficients[3] * (x3 - y[2]);
    y[2] = y[1];
    y[1] = y[0];
    y[0] = out;
    writePosition = (writePosition + 1) & mask;
    return (float) out;
}
} // namespace kesh
