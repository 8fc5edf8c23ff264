/*
 * Converts between values and pixels on a linear axis and paints a graph's background, either
 * directly or through an image cached at physical pixel size. paintBackground empties the fill and
 * label lists, calls paintGrid, and then has paintFrameAndLabels draw what the lists hold. The two
 * grid walkers choose a spacing from the axis scale and pass each mark to drawGridLine, which
 * places it but paints nothing itself. The conversions read only stored factors, so updateScale
 * must run after the ends of an axis change.
 */
#include "kesh/gui/GraphDisplay.h"

#include "kesh/gui/ColorScheme.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/PluginComponent.h"
#include "kesh/gui/PluginEditor.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace kesh
{
//==================================================================================================
// Plain loops over independent elements: they vectorise, and every element equals the scalar
// formula (single-precision steps included).
void DisplayAxisLinear::updateScale()
{
    // The difference may be negative, so an axis can run from bottom to top. Both pairs of ends
    // must differ, or one of the two factors is not finite. Values 0 to 2000 on pixels 0 to 400
    // give a scale of 0.2 and an inverse of 5.
    const double d = (double) (pixelEnd - pixelStart);
    scale = d / (valueEnd - valueStart);
    inverseScale = 1.0 / scale;
    valueOffset = valueStart;
}

namespace
{
/** Values of any state (a hostile one holds huge times and targets) land within 2^24 pixels of
    the origin, where paths and component bounds still convert to int; NaN lands at the far
    negative end. Pixels of values in view are the plain formula's. */
constexpr float pixelLimit = 16777216.0f;
// Bounds in double before narrowing, as a double beyond the float range must not be converted. The
// doubled limit leaves room for adding the pixel origin: 1e300 becomes 33554432, and boundedPixel
// then brings the sum down to 16777216.
inline float beforeOrigin (double d) noexcept { return (float) (d > -2.0 * pixelLimit ? (d < 2.0 * pixelLimit ? d : 2.0 * pixelLimit) : -2.0 * pixelLimit); }
// The comparisons are arranged so that NaN fails the first one and gets the negative limit.
inline float boundedPixel (float p) noexcept { return p > -pixelLimit ? (p < pixelLimit ? p : pixelLimit) : -pixelLimit; }
} // namespace

void DisplayAxisLinear::valuesToPixels (const double* values, float* pixels, int count) const
{
    // Local copies, because the output floats could alias the axis's own float members and force a
    // reload for every element.
    const double off = valueOffset, sc = scale;
    const float p0 = pixelStart;
    for (int i = 0; i < count; ++i)
        pixels[i] = boundedPixel (beforeOrigin ((values[i] - off) * sc) + p0);
}

void DisplayAxisLinear::valuesToPixels (const float* values, float* pixels, int count) const
{
    const double off = valueOffset, sc = scale;
    const float p0 = pixelStart;
    for (int i = 0; i < count; ++i)
        pixels[i] = boundedPixel (beforeOrigin (((double) values[i] - off) * sc) + p0);
}

void DisplayAxisLinear::pixelsToValues (const float* pixels, double* values, int count) const
{
    // There is no bounding in this direction, so a pixel that was held at the limit does not
    // convert back to its original value.
    const double off = valueOffset, inv = inverseScale;
    const float p0 = pixelStart;
    for (int i = 0; i < count; ++i)
        values[i] = (double) (pixels[i] - p0) * inv + off;
}

void DisplayAxisLinear::pixelsToValues (const float* pixels, float* values, int count) const
{
    // The arithmetic stays in double and narrows to float only for the result.
    const double off = valueOffset, inv = inverseScale;
    const float p0 = pixelStart;
    for (int i = 0; i < count; ++i)
        values[i] = (float) ((double) (pixels[i] - p0) * inv + off);
}

//==================================================================================================
GraphDisplay::GraphDisplay()
{
    setSize (600, 400);
    // JUCE does not paint what lies behind an opaque component, so the painting has to cover the
    // whole area.
    setOpaque (true);
}

GraphDisplay::~GraphDisplay() = default;

bool GraphDisplay::autoScroll (int, int, int, int) { return false; }

void GraphDisplay::fillBackground (juce::Graphics& g)
{
    if (backgroundColour.getAlpha() != 0)
        g.fillAll (backgroundColour);
}

void GraphDisplay::setBorders()
{
    borderLeft = true;
    repaint();
}

void GraphDisplay::setBackgroundColours (juce::Colour background, juce::Colour grid)
{
    backgroundColour = background;
    gridColour = grid;
    // paintBackground compares only image sizes and would not notice new colours, so the image is
    // dropped here.
    backgroundCache.reset();
    repaint();
}

void GraphDisplay::setWheelTargets (juce::Component* horizontal) { horizontalWheelTarget = horizontal; }

void GraphDisplay::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Only a mainly horizontal movement is passed on. Equal deltas count as vertical and are
    // dropped.
    if (std::abs (wheel.deltaX) > std::abs (wheel.deltaY))
        if (auto* target = horizontalWheelTarget.get())
            target->mouseWheelMove (e, wheel);
    // Consumed either way: the parent never sees it.
}

//==================================================================================================
namespace
{
int clampToInt (float v) noexcept
{
    // Written as a negated comparison so that NaN also ends here, at the smallest int.
    if (! (v > (float) std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    // As a float the largest int rounds up to 2^31, which no longer fits an int. The strict
    // comparison therefore sends 2^31 itself to the limit.
    if (! (v < (float) std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return (int) v;
}
} // namespace

void GraphDisplay::paintBackground (juce::Graphics& g)
{
    if (! cacheBackground)
    {
        // Without a cache the marks are collected anew on each paint, so the lists must be emptied
        // or old marks would be drawn again.
        gridLabels.clear();
        gridFills.clear();
        paintGrid (g);
        paintFrameAndLabels (g);
        return;
    }

    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();

    juce::Rectangle<int> area;
    // The position within the window matters as well as the size, because it decides where the
    // display falls on the physical pixel grid.
    if (auto* editor = findParentComponentOfClass<PluginEditor>())
        area = editor->getLocalArea (this, getLocalBounds());
    else
    {
        auto* top = getTopLevelComponent();
        area = top->getLocalArea (this, getLocalBounds()) + top->getPosition();
    }

    // Rounding outwards covers partly touched pixels. With x = 11, width 101 and scale 1.5, the
    // edges are 16.5 and 168, so the image spans 16 to 168 and fracX is 0.5.
    const float fx = (float) area.getX() * s, fy = (float) area.getY() * s;
    const int left = clampToInt (std::floor (fx));
    const int top = clampToInt (std::floor (fy));
    const int right = clampToInt (std::ceil ((float) (area.getX() + area.getWidth()) * s));
    const int bottom = clampToInt (std::ceil ((float) (area.getY() + area.getHeight()) * s));
    // The clamped edges can lie almost 2^32 apart, which a 32-bit subtraction would overflow.
    const juce::int64 w64 = (juce::int64) right - left, h64 = (juce::int64) bottom - top;
    // An empty (or absurdly large) display has nothing to cache and paints nothing.
    if (w64 <= 0 || h64 <= 0 || w64 > 32768 || h64 > 32768 || ! (s > 0.0f))
        return;
    const int imageWidth = (int) w64, imageHeight = (int) h64;
    const float fracX = fx - (float) left, fracY = fy - (float) top;

    // Only a missing image or a new size leads to a rebuild. A changed axis does not, so the cache
    // has to be reset for it to show.
    if (backgroundCache == nullptr || backgroundCache->getWidth() != imageWidth || backgroundCache->getHeight() != imageHeight)
    {
        backgroundCache = std::make_unique<juce::Image> (juce::Image::ARGB, imageWidth, imageHeight, true, juce::NativeImageType());
        ++backgroundRebuilds;
        juce::Graphics ig (*backgroundCache);
        // Maps logical coordinates to image pixels, including the fraction lost by rounding the
        // left and top edges down.
        ig.addTransform (juce::AffineTransform::scale (s).translated (fracX, fracY));
        if (backgroundColour.getAlpha() != 0)
            ig.fillAll (backgroundColour);
        gridLabels.clear();
        gridFills.clear();
        // The collecting pass gets the target context, whose scale drawGridLine reads for
        // snapping. The marks themselves are then painted into the image.
        paintGrid (g);
        paintFrameAndLabels (ig);
    }

    juce::Graphics::ScopedSaveState state (g);
    // The transform below undoes the scale and fraction, so image pixels meet screen pixels one to
    // one and need no smoothing.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    if (! g.getClipBounds().isEmpty())
        g.drawImageTransformed (*backgroundCache, juce::AffineTransform (1.0f / s, 0.0f, -fracX / s, 0.0f, 1.0f / s, -fracY / s));
}

void GraphDisplay::paintFrameAndLabels (juce::Graphics& g)
{
    const float h = (float) getHeight();
    fillBackground (g);
    if (borderLeft)
    {
        juce::Path frame;
        // Most of the rectangle lies left of the component, so only a strip half a unit wide is
        // visible.
        frame.addRectangle (-2.0f, 0.0f, 2.5f, h);
        g.setColour (getComponentColour (this, ColorSchemeIds::dispruler.toString()).withAlpha ((juce::uint8) 26));
        g.fillPath (frame);
    }
    for (const auto& fill : gridFills)
    {
        g.setColour (fill.colour);
        g.fillRect (fill.area);
    }
    const auto font = getSmallFont();
    g.setFont (font);
    for (const auto& label : gridLabels)
    {
        // A text wider than its box grows out of the side it is not justified to instead of
        // losing its last characters (two-digit marks on a narrow meter).
        auto area = label.area;
        // The extra unit is slack, so that a text of exactly the box width is not cut by rounding.
        const float extra = juce::GlyphArrangement::getStringWidth (font, label.text) + 1.0f - area.getWidth();
        if (extra > 0.0f)
        {
            const juce::Justification j (label.justification);
            if (j.testFlags (juce::Justification::right))
                area = area.withLeft (area.getX() - extra);
            else if (j.testFlags (juce::Justification::horizontallyCentred))
                area = area.expanded (extra / 2.0f, 0.0f);
            else
            {
                area = area.withWidth (area.getWidth() + extra);
                // A mark at the right edge grows to the left as far as it would leave the display.
                const float over = area.getRight() - (float) getWidth();
                // In a display 300 wide, a box grown to 280..312 moves left by 12. The shift never
                // exceeds the box's own x, so it cannot push the start below 0.
                if (over > 0.0f)
                    area = area.translated (-std::min (over, std::max (area.getX(), 0.0f)), 0.0f);
            }
        }
        if (! labelBackingColour.isTransparent())
        {
            // A backing the width of the text, where the justification puts it.
            const float width = std::min (juce::GlyphArrangement::getStringWidth (font, label.text) + 1.0f, area.getWidth());
            const juce::Justification j (label.justification);
            const float x = j.testFlags (juce::Justification::right)                ? area.getRight() - width
                            : j.testFlags (juce::Justification::horizontallyCentred) ? area.getCentreX() - width / 2.0f
                                                                                     : area.getX();
            g.setColour (labelBackingColour);
            g.fillRoundedRectangle ({ x - 1.0f, area.getY(), width + 1.0f, area.getHeight() }, 1.5f);
        }
        g.setColour (label.colour);
        g.drawText (label.text, area, juce::Justification (label.justification), false);
    }
}

void GraphDisplay::drawGridLine (juce::Graphics& g, const DisplayAxis& axis, float value, const juce::String& label,
                                 const float& length, const int& style, const juce::Colour& colour)
{
    // The range test needs the axis ends: every graph of the system uses the linear axis.
    const auto* linear = dynamic_cast<const DisplayAxisLinear*> (&axis);
    // Another kind of axis gets no marks at all.
    if (linear == nullptr)
        return;
    const double v = (double) value;
    // Marks exactly on either end pass. The test expects valueStart to be the smaller value.
    if (v < linear->valueStart || v > linear->valueEnd)
        return;
    const float pixelHigh = juce::jmax (linear->pixelStart, linear->pixelEnd);

    float p;
    axis.valuesToPixels (&v, &p, 1);

    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Snaps the line to a physical pixel so that it stays sharp: 10.7 becomes 10 at scale 1 and
    // 10.5 at scale 2. Other scales keep the exact position.
    if (s == 1.0f)
        p = std::floor (p);
    else if (s == 2.0f)
        p = std::floor (2.0f * p) / 2.0f;

    const float W = (float) getWidth(), H = (float) getHeight(), len = length, lw = labelWidth;
    const bool alongX = style == tickBottom || style == fullHeight || style == meterTickBottom;
    const bool alongY = style == tickRight || style == meterTickRight;
    if (! alongX && ! alongY)
        return;
    const float limit = alongX ? W : H;
    // Marks within one unit of either edge are dropped, and the negated form would also drop a
    // NaN.
    if (! (p > 1.0f && p < limit - 1.0f))
        return;

    const bool hasLabel = label.isNotEmpty();
    switch (style)
    {
        case tickRight:
            // The label sits below its tick, so marks in the last 8 units before the higher pixel
            // end are left out.
            if (p >= pixelHigh - 8.0f)
                return;
            addGridFill ({ { W - len, p, len, 0.375f }, colour });
            if (hasLabel)
                addGridLabel ({ { W - lw, p + 0.5f, lw, 10.0f }, label, juce::Justification::left, colour });
            break;
        case tickBottom:
            addGridFill ({ { p, H - len, 0.375f, len }, colour });
            if (hasLabel)
                addGridLabel ({ { p + 2.0f, H - 14.0f, 32.0f, 10.0f }, label, juce::Justification::left, colour });
            break;
        case fullHeight:
        {
            // Keeps the lines clear of a label's width at both sides.
            if (p <= lw + 2.0f || p >= W - lw)
                return;
            const auto faint = colour.interpolatedWith (getComponentColour (this, ColorSchemeIds::dispbackground.toString()), 0.6f);
            // Here the length is a gap left at the bottom, not the length of the line: 0 gives a
            // line over the full height.
            addGridFill ({ { p, 0.0f, 0.4f, H - len }, faint });
            if (hasLabel)
                addGridLabel ({ { p + 2.0f, H - 10.0f, 32.0f, 10.0f }, label, juce::Justification::left, colour });
            break;
        }
        case meterTickBottom:
            addGridFill ({ { p, H - len, 0.375f, len }, colour });
            if (hasLabel)
                addGridLabel ({ { p + 2.0f, H - 10.0f, 32.0f, 10.0f }, label, juce::Justification::left, colour });
            break;
        case meterTickRight:
            addGridFill ({ { W - len, p, len, 0.375f }, colour });
            if (hasLabel)
                addGridLabel ({ { W - lw - 0.5f, p + 0.5f, lw, 10.0f }, label, juce::Justification::right, colour });
            break;
        default: break;
    }
}

juce::String GraphDisplay::formatLabel (double value)
{
    // %g keeps six significant digits and drops trailing zeros, so 0.5 prints as "0.5" and 1000000
    // as "1e+06".
    char text[64];
    std::snprintf (text, sizeof (text), "%g", value);
    return juce::String (text);
}

// Bounds the grid loops, which might otherwise hardly end when the spacing is tiny against the
// visible range. An axis of 400 pixels allows 64 + 1600 = 1664 steps; a non-finite length allows
// 64.
int GraphDisplay::maxGridSteps (const DisplayAxisLinear& axis) noexcept
{
    const float pixels = std::abs (axis.pixelEnd - axis.pixelStart);
    const float bounded = std::isfinite (pixels) ? juce::jmin (pixels, 100000.0f) : 0.0f;
    return 64 + 4 * (int) bounded;
}

namespace
{
struct GridRow
{
    // keyBelow is an exclusive upper bound: a key equal to it belongs to the next row.
    float keyBelow, minor, medium, major;
};

bool isMultiple (float v, float step) noexcept
{
    const float inv = 1.0f / step;
    const float x = v * inv;
    // Compares in units of the step, since 0.1 and its multiples are not exact in float. A value
    // within a thousandth of a step counts as a multiple.
    return std::abs (x - std::round (x)) < 0.001f;
}

// The rows must be sorted by rising keyBelow, as the first match wins. A key past the last row, or
// NaN, gives null and the callers use their fallback steps.
const GridRow* pickRow (const GridRow* rows, int count, float key) noexcept
{
    for (int i = 0; i < count; ++i)
        if (rows[i].keyBelow > key)
            return rows + i;
    return nullptr;
}
} // namespace

void GraphDisplay::chooseGridStep (juce::Graphics& g, const DisplayAxisLinear& axis)
{
    static const GridRow rows[] = {
        { 8.0f, 1000.0f, 5000.0f, 10000.0f }, { 40.0f, 1000.0f, 5000.0f, 5000.0f }, { 80.0f, 100.0f, 500.0f, 1000.0f },
        { 400.0f, 100.0f, 500.0f, 500.0f },   { 800.0f, 10.0f, 50.0f, 100.0f },      { 4000.0f, 10.0f, 50.0f, 50.0f },
        { 8000.0f, 1.0f, 5.0f, 10.0f },       { 40000.0f, 1.0f, 5.0f, 5.0f },        { 80000.0f, 0.1f, 0.5f, 1.0f },
        { 400000.0f, 0.1f, 0.5f, 0.5f }
    };
    // The key is pixels per 1000 value units. At 0.2 pixels per unit it is 200, which picks the
    // row below 400: ticks every 100 units, or 20 pixels, with labels every 500.
    const float key = (float) axis.scale * 1000.0f;
    const auto* row = pickRow (rows, (int) std::size (rows), key);
    const float minor = row != nullptr ? row->minor : 0.05f;
    const float medium = row != nullptr ? row->medium : 0.1f;
    const float major = row != nullptr ? row->major : 0.1f;

    // Starts on the multiple at or before the visible start: 250 with a step of 100 begins at 200,
    // and drawGridLine discards that first mark.
    const float first = std::floor ((float) axis.valueStart / minor) * minor;
    const int maxSteps = maxGridSteps (axis);
    lastGridSteps = 0;
    for (int k = 0; k < maxSteps; ++k, ++lastGridSteps)
    {
        // Multiplying from the start avoids the rounding error that repeated adding would build
        // up.
        const float v = (float) k * minor + first;
        if (! std::isfinite (v) || (double) v >= axis.valueEnd)
            break;
        // Majors are tested first because they are multiples of the smaller steps too. They alone
        // carry a label.
        if (isMultiple (v, major))
            drawGridLine (g, axis, v, formatLabel ((double) v), 12.0f, tickBottom, gridColour);
        else
            drawGridLine (g, axis, v, {}, isMultiple (v, medium) ? 6.0f : 3.0f, tickBottom, gridColour);
    }
}

void GraphDisplay::collectGridLines (juce::Graphics& g, const DisplayAxisLinear& axis, float divisions, bool full)
{
    // Not static, as the last row depends on the caller: divisions = 4 gives a minor step of 125.
    // divisions must not be 0, and it matters only for keys from 100 up.
    const GridRow rows[] = { { 30.0f, 500.0f, 500.0f, 2000.0f },
                             { 60.0f, 500.0f, 500.0f, 1000.0f },
                             { 100.0f, 500.0f, 500.0f, 500.0f },
                             { 1.0e16f, 500.0f / divisions, 500.0f, 500.0f } };
    const float key = (float) (axis.scale * 1000.0);
    const auto* row = pickRow (rows, (int) std::size (rows), key);
    const float minor = row != nullptr ? row->minor : 0.05f;
    const float medium = row != nullptr ? row->medium : 0.1f;
    const float major = row != nullptr ? row->major : 0.1f;
    // With full set, majors pass a length of 0 and reach the bottom, while the fainter lines stop
    // 6 or 3 units above it.
    const int style = full ? fullHeight : tickBottom;
    const auto faint = withAlphaTimes (gridColour, 0.5f);

    const float first = std::floor ((float) axis.valueStart / minor) * minor;
    const int maxSteps = maxGridSteps (axis);
    lastGridSteps = 0;
    // lastGridSteps rises with k, so after the loop it holds the number of steps walked.
    for (int k = 0; k < maxSteps; ++k, ++lastGridSteps)
    {
        const float v = (float) k * minor + first;
        if (! std::isfinite (v) || (double) v >= axis.valueEnd)
            break;
        if (isMultiple (v, major))
            drawGridLine (g, axis, v, formatLabel ((double) (v * 0.002f)), full ? 0.0f : 12.0f, style, gridColour);
        else
            drawGridLine (g, axis, v, {}, isMultiple (v, medium) ? 6.0f : 3.0f, style, faint);
    }
}
} // namespace kesh
