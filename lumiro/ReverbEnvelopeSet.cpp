/*
 * Holds the constant table of the reverb's envelopes and the code that turns a row into a new
 * envelope tree. Lookup by identifier walks the rows and returns a pointer into the table;
 * makeDefaultShape then converts the row's plain values through its range and writes points into
 * the controller it is given. The row order is the attach order, so the member and engine columns
 * carry their own indices. The only state is constant data, so calls may come in any order.
 */
#include "lumiro/ReverbEnvelopeSet.h"

#include "kesh/core/CSplineEnvelopeController.h"
#include "kesh/core/StandardRanges.h"
#include "lumiro/params/ReverbRanges.h"

#include <cstring>

namespace kesh
{
namespace
{
using Shape = ReverbEnvelopeInfo::Shape;
// IR and FX are both plain true, and only the column decides which flag a value sets; a value in
// the wrong column still compiles.
constexpr bool IR = true, FX = true, no = false, scaled = true;

// Attach order. Ranges are addressed, not copied, so the table needs no load-time code.
const std::array<ReverbEnvelopeInfo, 23> envelopeTable { {
    //  name                    mem eng disp  IR  FX  scaled  range                     shape            default
    { "volume",                  0,  0,  4,  IR, FX, scaled, &pr::reflectionsLevel,   Shape::volume,   0.0f },
    { "density",                 1,  1,  9,  IR, no, scaled, &pr::density,            Shape::density,  0.0f },
    { "highcut",                 2,  4,  3,  IR, no, scaled, &pr::filterFrequency,    Shape::highCut,  0.0f },
    { "highcutpoles",            3,  5,  3,  IR, no, no,     &pr::cutFilterPoles,     Shape::constant, 1.0f },
    { "lowcut",                  4,  2,  2,  IR, no, scaled, &pr::filterFrequency,    Shape::fixed,    0.0f },
    { "lowcutpoles",             5,  3,  1,  IR, no, no,     &pr::cutFilterPoles,     Shape::constant, 1.0f },
    { "peqafreq",                6,  6,  1,  IR, no, scaled, &pr::filterFrequency,    Shape::constant, 250.0f },
    { "peqagain",                7,  7,  2,  IR, no, scaled, &pr::eqGain,             Shape::constant, 6.0f },
    { "peqabandwidth",           8,  8,  3,  IR, no, scaled, &pr::eqBandwidth,        Shape::constant, 2.0f },
    { "peqbfreq",                9,  9,  1,  IR, no, scaled, &pr::filterFrequency,    Shape::constant, 2000.0f },
    { "peqbgain",               10, 10,  2,  IR, no, scaled, &pr::eqGain,             Shape::constant, 6.0f },
    { "peqbbandwidth",          11, 11,  3,  IR, no, scaled, &pr::eqBandwidth,        Shape::constant, 2.0f },
    { "chorusfreq",             14, 16,  0,  no, FX, scaled, &pr::chorusRate,         Shape::constant, 1.0f },
    { "chorusdepth",            15, 17,  0,  no, FX, scaled, &pr::percent,            Shape::constant, 50.0f },
    { "phasedist",              16, 12,  6,  no, FX, scaled, &pr::percent,            Shape::fixed,    0.0f },
    { "fxminfreq",              12, 13,  7,  no, FX, scaled, &pr::filterFrequency,    Shape::constant, 25.0f },
    { "fxmaxfreq",              13, 14,  8,  no, FX, scaled, &pr::filterFrequency,    Shape::constant, 4000.0f },
    { "saturationgain",         17, 15,  9,  no, FX, scaled, &pr::saturationGain,     Shape::constant, 12.0f },
    { "inputxover",             18, 18,  6,  no, FX, no,     &pr::percent,            Shape::constant, 75.0f },
    { "stereowidthhi",          19, 20,  8,  no, FX, scaled, &pr::stereoWidth,        Shape::constant, 75.0f },
    { "stereowidthlo",          20, 19,  8,  no, FX, scaled, &pr::stereoWidth,        Shape::constant, 25.0f },
    { "stereowidthxoverfreq",   21, 21,  8,  no, FX, scaled, &pr::crossoverFrequency, Shape::constant, 100.0f },
    { "stereobalance",          22, 22,  7,  no, FX, scaled, &pr::balance,            Shape::fixed,    0.5f },
} };

// Members in the order the reverb-time link scales them.
const std::array<int, 20> scaledMembers { { 0, 1, 2, 4, 6, 7, 8, 9, 10, 11, 16, 12, 13, 17, 14, 15, 19, 20, 21, 22 } };

float normalised (const ParameterRange& range, float plain) { return range.convertTo0to1 (plain); }
} // namespace

// The result has a meaning only for constant and fixed shapes. The volume, density and highCut
// rows carry 0.0 as defaultPlain, and makeDefaultShape uses literal values for them instead.
double ReverbEnvelopeInfo::defaultTarget() const
{
    // "stereobalance" stores 0.5 and gets the target 0.5, while "inputxover" stores 75 and gets
    // whatever pr::percent maps 75 to.
    if (shape == Shape::fixed)
        return defaultPlain;
    return normalised (*range, defaultPlain);
}

void ReverbEnvelopeInfo::makeDefaultShape (CSplineEnvelopeController& controller, juce::UndoManager* undoManager) const
{
    const juce::Identifier type (name);
    // Every case returns and there is no default branch, so a new Shape needs its own case here;
    // without one the controller would get no tree and no points.
    switch (shape)
    {
        case Shape::volume:
        {
            // The level range used linearly: (-12.4 - min) / (max - min).
            const float min = range->getMinValue(), max = range->getMaxValue();
            // The tree has to exist before points go in, and initConstant would add a constant
            // start that this shape does not use.
            controller.createTree (type, undoManager);
            // The zero at 39 ms holds the level down until just before the peak at 40 ms. The last
            // point, at 1500 ms, is the one the reverb-time link follows.
            controller.addPoint (39.0, 0.0f, 2.0f);
            controller.addPoint (40.0, (-12.4f - min) / (max - min), 2.0f);
            controller.addPoint (1500.0, 0.0f, 2.0f);
            return;
        }
        case Shape::density:
            controller.initConstant (type, normalised (*range, 200.0f), undoManager);
            controller.addPoint (250.0, normalised (*range, 12000.0f), 2.0f);
            return;
        // Ends at 1500 ms like the volume shape, and both are scaled members, so the two ends stay
        // aligned when the reverb time stretches them.
        case Shape::highCut:
            controller.initConstant (type, normalised (*range, 10000.0f), undoManager);
            controller.addPoint (1500.0, normalised (*range, 100.0f), 2.0f);
            return;
        case Shape::constant:
        case Shape::fixed:
            controller.initConstant (type, static_cast<float> (defaultTarget()), undoManager);
            return;
    }
}

const std::array<ReverbEnvelopeInfo, 23>& reverbEnvelopes() noexcept { return envelopeTable; }

// Compares the text exactly, case included, so the table can hold bare literals instead of
// Identifier objects. The returned pointer refers to static data and must not be deleted.
const ReverbEnvelopeInfo* findReverbEnvelope (const juce::Identifier& id) noexcept
{
    const char* text = id.getCharPointer().getAddress();
    for (const auto& info : envelopeTable)
        if (std::strcmp (info.name, text) == 0)
            return &info;
    return nullptr;
}

// Members 3, 5 and 18 are the ones left out, matching the three rows marked "no" in the scaled
// column. The list is written by hand, so a change to that column needs the same change here.
const std::array<int, 20>& reverbTimeScaledMembers() noexcept { return scaledMembers; }
} // namespace kesh
