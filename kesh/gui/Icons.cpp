/*
 * Builds the icons as filled outlines and paints the small handle glyphs. An icon is laid out at
 * fixed coordinates, its lines are turned into outlines where they need thickness, and one helper
 * wraps the result in a drawable with a single fill colour. The handle drawings take centre and
 * angle from the caller and paint in the context's current colour. The weight glyph is only built
 * here and handed back with its anchor. No state is kept between calls.
 */
#include "kesh/gui/Icons.h"

#include "kesh/gui/LookNFeel.h"

#include <cmath>

namespace kesh
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

juce::Point<float> dir (float angle) { return { std::sin (angle), -std::cos (angle) }; }

juce::Point<float> polar (juce::Point<float> c, float r, float angle) { return c + dir (angle) * r; }

// Sets a fill but no stroke, so line art has to be turned into an outline before it comes here.
std::unique_ptr<juce::DrawablePath> makeIcon (const juce::Path& path, juce::Colour colour)
{
    auto icon = std::make_unique<juce::DrawablePath>();
    icon->setPath (path);
    icon->setFill (colour);
    return icon;
}

juce::Path stroked (const juce::Path& source, float thickness, juce::PathStrokeType::JointStyle joint,
                    juce::PathStrokeType::EndCapStyle cap)
{
    juce::Path out;
    juce::PathStrokeType (thickness, joint, cap).createStrokedPath (out, source);
    return out;
}

juce::Path triangle (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c)
{
    juce::Path p;
    p.startNewSubPath (a);
    p.lineTo (b);
    p.lineTo (c);
    p.closeSubPath();
    return p;
}
} // namespace

juce::Path makeGearIcon()
{
    juce::Path outline;
    const juce::Point<float> origin;
    for (int i = 0; i < 7; ++i)
    {
        // 0.8975979 is 2 pi / 7, one tooth pitch. Each tooth adds a foot at radius 7, two corners
        // at radius 10 and its other foot; the line to the next tooth closes the gap.
        const float t = (float) i * 0.8975979f;
        const auto first = polar (origin, 7.0f, t - 0.285486f);
        if (i == 0)
            outline.startNewSubPath (first);
        else
            outline.lineTo (first);
        outline.lineTo (polar (origin, 10.0f, t - 0.16331296f));
        outline.lineTo (polar (origin, 10.0f, t + 0.16331296f));
        outline.lineTo (polar (origin, 7.0f, t + 0.285486f));
    }
    outline.closeSubPath();
    auto gear = outline.createPathWithRoundedCorners (0.4f);
    gear.addEllipse (-4.0f, -4.0f, 8.0f, 8.0f);
    gear.setUsingNonZeroWinding (false);
    return gear;
}

std::unique_ptr<juce::DrawablePath> makeLockIcon (juce::Colour colour)
{
    juce::Path shackle;
    shackle.startNewSubPath (10.0f, 15.0f);
    shackle.cubicTo (10.0f, 9.5f, 14.5f, 5.0f, 20.0f, 5.0f);
    shackle.lineTo (20.0f, 5.0f);
    shackle.cubicTo (25.5f, 5.0f, 30.0f, 9.5f, 30.0f, 15.0f);
    shackle.lineTo (30.0f, 30.0f);
    shackle.lineTo (10.0f, 30.0f);
    shackle.closeSubPath();
    // The shackle's lower edge at y = 30 is stroked from 27 to 33, within the body's 20 to 50, so
    // only the bow stands out above the body.
    auto path = stroked (shackle, 6.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    path.addRoundedRectangle (0.0f, 20.0f, 40.0f, 30.0f, 3.0f);
    return makeIcon (path, colour);
}

std::unique_ptr<juce::DrawablePath> makeCloseIcon (juce::Colour colour)
{
    juce::Path cross;
    cross.addLineSegment ({ 0.0f, 0.0f, 20.0f, 20.0f }, 4.0f);
    cross.addLineSegment ({ 0.0f, 20.0f, 20.0f, 0.0f }, 4.0f);
    return makeIcon (cross.createPathWithRoundedCorners (1.5f), colour);
}

std::unique_ptr<juce::DrawablePath> makePrevArrowIcon (juce::Colour colour)
{
    // 4.330127 is half the height of a triangle of side 10, so the origin is the middle of the
    // bounding box, not the centre of gravity.
    return makeIcon (triangle ({ -5.0f, 4.330127f }, { 5.0f, 4.330127f }, { 0.0f, -4.330127f }).createPathWithRoundedCorners (1.0f),
                     colour);
}

std::unique_ptr<juce::DrawablePath> makeNextArrowIcon (juce::Colour colour)
{
    return makeIcon (triangle ({ -5.0f, -4.330127f }, { 5.0f, -4.330127f }, { 0.0f, 4.330127f }).createPathWithRoundedCorners (1.0f),
                     colour);
}

std::unique_ptr<juce::DrawablePath> makePowerIcon (juce::Colour colour)
{
    juce::Path ring;
    // Runs clockwise from 45 to 315 degrees, leaving a quarter turn open at the top for the stem.
    ring.addCentredArc (10.0f, 10.0f, 6.0f, 6.0f, 0.0f, pi / 4.0f, 7.0f * pi / 4.0f, true);
    juce::Path stem;
    stem.startNewSubPath (10.0f, 3.0f);
    stem.lineTo (10.0f, 10.0f);
    auto path = stroked (ring, 2.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::rounded);
    path.addPath (stroked (stem, 2.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::rounded));
    return makeIcon (path, colour);
}

std::unique_ptr<juce::DrawablePath> makeUndoRedoArrow (bool mirrored, juce::Colour colour)
{
    juce::Path arrow;
    arrow.startNewSubPath (15.0f, 28.0f);
    arrow.lineTo (20.0f, 28.0f);
    // Goes from the bottom (23, 28) round the right side to the top (23, 12); false joins it to
    // the line before.
    arrow.addCentredArc (23.0f, 20.0f, 8.0f, 8.0f, 0.0f, pi, 0.0f, false);
    arrow.lineTo (5.0f, 12.0f);
    // Turns the arrow 45 degrees anticlockwise about (20, 20): the tip moves from (5, 12) to about
    // (3.74, 24.95).
    arrow.applyTransform ({ 0.70710677f, 0.70710677f, -8.284271f, -0.70710677f, 0.70710677f, 20.0f });
    if (mirrored)
        arrow.applyTransform ({ -1.0f, 0.0f, 40.0f, 0.0f, 1.0f, 0.0f });
    juce::Path out;
    juce::PathStrokeType (3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded)
        .createStrokeWithArrowheads (out, arrow, 0.0f, 0.0f, 14.0f, 12.124355f);
    return makeIcon (out, colour);
}

std::unique_ptr<juce::DrawablePath> makeUndoIcon (juce::Colour colour) { return makeUndoRedoArrow (false, colour); }
std::unique_ptr<juce::DrawablePath> makeRedoIcon (juce::Colour colour) { return makeUndoRedoArrow (true, colour); }

std::unique_ptr<juce::DrawablePath> makeSnapIcon (juce::Colour colour)
{
    juce::Path magnet;
    magnet.startNewSubPath (2.25f, -4.25f);
    // Each pole tip is a separate piece 1.2 long, followed by a gap of about 0.57. Butt caps keep
    // the gap open; round ones would add 0.6 at each end and close it.
    magnet.lineTo (1.4014719f, -3.4014719f);
    magnet.startNewSubPath (1.0f, -3.0f);
    magnet.lineTo (0.0f, -2.0f);
    magnet.addCentredArc (1.0f, -1.0f, 1.4142135f, 1.4142135f, 0.0f, -pi / 4.0f, -5.0f * pi / 4.0f, false);
    magnet.lineTo (3.0f, -1.0f);
    magnet.startNewSubPath (3.4014719f, -1.4014719f);
    magnet.lineTo (4.25f, -2.25f);
    return makeIcon (stroked (magnet, 1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt), colour);
}

std::unique_ptr<juce::DrawablePath> makeComboArrowsIcon (juce::Colour colour)
{
    auto path = triangle ({ 8.0f, 4.8f }, { 12.0f, 10.8f }, { 4.0f, 10.8f });
    path.addPath (triangle ({ 8.0f, 19.2f }, { 12.0f, 13.2f }, { 4.0f, 13.2f }));
    return makeIcon (path.createPathWithRoundedCorners (1.0f), colour);
}

//==================================================================================================
void drawRoundHandle (juce::Graphics& g, juce::Point<float> c, const juce::String& text, juce::Colour fill)
{
    const juce::Rectangle<float> square (c.x - 5.5f, c.y - 5.5f, 11.0f, 11.0f);
    if (fill.getAlpha() != 0)
    {
        // The saved state brings back the caller's colour after the fill, because the text below
        // is drawn in it.
        juce::Graphics::ScopedSaveState state (g);
        g.setColour (fill);
        g.fillRoundedRectangle (square, 5.5f);
    }
    drawRoundedOutline (g, square, 5.5f, 0.75f);

    if (text.isEmpty())
        return;
    const juce::Font font (juce::FontOptions (text.length() <= 1 ? 9.35f : 8.25f));
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, text, 0.0f, 0.0f, 32.0f, juce::Justification::left);
    juce::Path path;
    glyphs.createPath (path);
    // Centres the ink of the glyphs, not their line box, so side bearings and baseline do not
    // shift the text.
    const auto bounds = path.getBounds();
    float dx = c.x - bounds.getCentreX();
    float dy = c.y - bounds.getCentreY();
    switch (text.getIntValue())
    {
        case 1:
        case 5: dx -= 0.25f; break;
        case 4: dx -= 0.5f; break;
        case 7: dx += 0.5f; dy += 0.25f; break;
        default: break;
    }
    path.applyTransform (juce::AffineTransform::translation (dx, dy));
    g.fillPath (path);
}

void drawArcPair (juce::Graphics& g, juce::Point<float> c, float a, float radius, float thickness)
{
    if (! (radius > 0.0f))
        return;
    juce::Path arcs;
    arcs.addCentredArc (c.x, c.y, radius, radius, 0.0f, a - 0.8f, a + 0.8f, true);
    // The same arc half a turn away: the offsets are pi + 0.8 and pi - 0.8. Starting a new
    // sub-path keeps a line from joining the two.
    arcs.addCentredArc (c.x, c.y, radius, radius, 0.0f, a - 3.9415927f, a - 2.3415928f, true);
    g.strokePath (arcs, juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

void drawArrowHead (juce::Graphics& g, juce::Point<float> c, float a)
{
    juce::Path heads;
    for (const float b : { a, a - 3.1415927f })
    {
        heads.startNewSubPath (polar (c, 5.0f, b - 0.75f));
        heads.lineTo (polar (c, 6.5f, b));
        heads.lineTo (polar (c, 5.0f, b + 0.75f));
    }
    g.strokePath (heads, juce::PathStrokeType (0.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// The limited weight picks the glyph: 3 the square, 2 up to 3 the circle, below 2 the band, which
// gets shorter and thicker as the weight grows. Only the band moves the anchor off the centre.
juce::Path makeWeightHandlePath (juce::Point<float> c, float weight, float a, float s, juce::Point<float>& anchor)
{
    const float w = juce::jlimit (0.0f, 3.0f, weight);
    anchor = c;
    juce::Path path;

    if (w >= 3.0f)
    {
        // For s = 1, q is 0 and the square has side 7 from c - 3.5, with corners k = 1.5 and
        // control points m = 0.675 from each corner.
        const float q = s - 1.0f;
        const float side = juce::jmax (2.0f * q + 7.0f, 0.0f);
        const float x0 = c.x - 3.5f - q, y0 = c.y - 3.5f - q;
        const float k = juce::jmin (side / 2.0f, s + 0.5f);
        const float m = 0.45f * k;
        path.startNewSubPath (x0, y0 + k);
        path.cubicTo (x0, y0 + m, x0 + m, y0, x0 + k, y0);
        path.lineTo (x0 + side - k, y0);
        path.cubicTo (x0 + side - m, y0, x0 + side, y0 + m, x0 + side, y0 + k);
        path.lineTo (x0 + side, y0 + side - k);
        path.cubicTo (x0 + side, y0 + side - m, x0 + side - m, y0 + side, x0 + side - k, y0 + side);
        path.lineTo (x0 + k, y0 + side);
        path.cubicTo (x0 + m, y0 + side, x0, y0 + side - m, x0, y0 + side - k);
        path.closeSubPath();
        return path;
    }

    if (w >= 2.0f)
    {
        path.addCentredArc (c.x, c.y, s + 3.0f, s + 3.0f, 0.0f, 2.0f * pi, 0.0f, true);
        return path;
    }

    const float h = w / 2.0f;
    const float len = 8.5f + (6.0f - 8.5f) * h;
    const float gap = 1.0f + (2.0f - 1.0f) * h;
    // ra is the radius of the bend's centre line, e the length of a straight arm, rb half the
    // band's thickness.
    const float ra = 0.2f * len, e = 0.4f * len, rb = s + gap / 2.0f;
    const float thetaA = a + 2.3561945f, thetaB = a + 3.9269910f;

    const auto p = polar (c, ra + 2.0f, a);
    anchor = p;
    const auto q1 = polar (p, ra, thetaA), q2 = polar (p, ra, thetaB);
    // Tangents at the two ends of the bend. They point along a + pi / 4 and a - pi / 4, so the
    // arms open at a right angle.
    const auto u1 = dir (thetaA - pi / 2.0f), u2 = dir (thetaB + pi / 2.0f);

    if (s > 0.0f)
    {
        const auto e1 = q1 + u1 * e;
        path.addCentredArc (e1.x, e1.y, rb, rb, 0.0f, thetaA - pi, thetaA, true);
    }
    else
    {
        // A flat end lies rb + e along the arm, as far out as the tip of the round cap.
        const auto f = q1 + u1 * (rb + e);
        path.startNewSubPath (f - dir (thetaA) * rb);
        path.lineTo (f + dir (thetaA) * rb);
    }

    // The outline runs once round the band: over the first end, along the outer bend, over the
    // second end, then back inside. Each piece must start on the side where the last one stopped,
    // or the outline crosses itself.
    path.addCentredArc (p.x, p.y, ra + rb, ra + rb, 0.0f, thetaA, thetaB, false);

    if (s > 0.0f)
    {
        const auto e2 = q2 + u2 * e;
        path.addCentredArc (e2.x, e2.y, rb, rb, 0.0f, thetaB, thetaB + pi, false);
    }
    else
    {
        const auto f = q2 + u2 * (rb + e);
        path.lineTo (f + dir (thetaB) * rb);
        path.lineTo (f - dir (thetaB) * rb);
    }

    // An inner arc exists only while ra exceeds rb. With s = 1, weight 0 gives 1.7 against 1.5, an
    // arc of radius 0.2; weight 1 gives 1.45 against 1.75, so a point 0.3 towards the opening
    // replaces it.
    if (ra > rb)
        path.addCentredArc (p.x, p.y, ra - rb, ra - rb, 0.0f, thetaB, thetaA, false);
    else
        path.lineTo (polar (p, rb - ra, a));

    path.closeSubPath();
    return path;
}
} // namespace kesh
