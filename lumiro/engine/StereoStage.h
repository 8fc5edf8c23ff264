// Stereo shaping of a render segment: mid/side width below and above a crossover (one shelf
// on the mid and one on the side signal) and a balance between the channels.
//
// A width of 1 leaves the image unchanged, 0 folds it to mono (mid gain sqrt 2), 2 removes the
// mid. Balance 0.5 leaves left and right alone; 1 sends everything left, 0 everything right.
//
// Real time: nothing here allocates or locks.
#pragma once

#include "lumiro/dsp/SectionCascade.h"

namespace kesh
{
// log2 x from the exponent and a rational approximation on the mantissa (|error| < 1e-4).
float fastLog2 (float x);

class StereoStage
{
public:
    // Widths are clamped to 0..2 and balance to 0..1. Without force nothing is redesigned when
    // widths and crossover are unchanged (the balance is always taken).
    void design (float widthHigh, float widthLow, float crossover, float balance, bool force);

    // A new rate redesigns the shelves from the stored settings; the same rate does nothing.
    void setSampleRate (double rate);

    // Shelf states cleared, their ramps finished.
    void reset();

    // Both channels of n samples in place.
    void process (float* left, float* right, int n);

    // ---- inspection -----------------------------------------------------------------------------
    bool usesShelves() const { return widthHigh != widthLow && crossover > 10.0f; }

private:
    SectionCascade<1, 1> sideShelf;
    SectionCascade<1, 1> midShelf;
    double sampleRate = 48000.0;
    float widthHigh = 1.0f, widthLow = 0.2f, crossover = 150.0f;
    float balanceFactor = 0.5f;
};
} // namespace kesh
