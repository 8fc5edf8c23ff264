#pragma once

// Vector icons and the small drawings that graph handles and sliders share. The icons are built
// at fixed coordinates; callers scale them into their buttons, so they stay sharp at every editor
// scale. Angles are in radians, 0 pointing up and growing clockwise: the point at angle a and
// distance r from c is (c.x + r sin a, c.y - r cos a).
//
// Stateless; message thread only (they may lay out text).

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kesh
{
/** A seven-toothed gear around the origin, outer radius 10, with a round hole (even-odd fill). */
juce::Path makeGearIcon();

/** A padlock, about 40 x 50 units. */
std::unique_ptr<juce::DrawablePath> makeLockIcon (juce::Colour colour);
/** A cross in the square 0..20. */
std::unique_ptr<juce::DrawablePath> makeCloseIcon (juce::Colour colour);
/** Equilateral triangles of side 10 around the origin: apex up (previous) and apex down (next). */
std::unique_ptr<juce::DrawablePath> makePrevArrowIcon (juce::Colour colour);
std::unique_ptr<juce::DrawablePath> makeNextArrowIcon (juce::Colour colour);
/** A power symbol around (10, 10). */
std::unique_ptr<juce::DrawablePath> makePowerIcon (juce::Colour colour);
/** The curved undo arrow; mirrored about x = 20 it is the redo arrow. */
std::unique_ptr<juce::DrawablePath> makeUndoRedoArrow (bool mirrored, juce::Colour colour);
std::unique_ptr<juce::DrawablePath> makeUndoIcon (juce::Colour colour);
std::unique_ptr<juce::DrawablePath> makeRedoIcon (juce::Colour colour);
/** A horseshoe magnet turned by 45 degrees, near (2, -2). */
std::unique_ptr<juce::DrawablePath> makeSnapIcon (juce::Colour colour);
/** A small upward and a small downward triangle, as combo boxes show them. */
std::unique_ptr<juce::DrawablePath> makeComboArrowsIcon (juce::Colour colour);

/** A round handle of diameter 11 around the centre: a disc in the fill colour (none when it is
    transparent), an outline and the text in the context's current colour. */
void drawRoundHandle (juce::Graphics& g, juce::Point<float> centre, const juce::String& text, juce::Colour fill);
/** Two opposite arcs around the centre, each 1.6 radians long, the first centred on the angle;
    nothing for a radius of 0 or less. */
void drawArcPair (juce::Graphics& g, juce::Point<float> centre, float angle, float radius, float lineThickness);
/** Two chevrons pointing away from the centre along the angle and its opposite. */
void drawArrowHead (juce::Graphics& g, juce::Point<float> centre, float angle);
/** The glyph of a segment weight (limited to 0..3): a U-shaped band for smooth (0) to tight (1)
    weights opening away from the centre on the side of the angle, a circle for a break (2), a
    rounded square for a step (3). The anchor is the point the glyph is attached at. */
juce::Path makeWeightHandlePath (juce::Point<float> centre, float weight, float angle, float size,
                                 juce::Point<float>& anchor);
} // namespace kesh
