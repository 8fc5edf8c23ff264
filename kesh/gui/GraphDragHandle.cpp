/*
 * Places, paints and drags one value point over a graph. The point lives in value coordinates;
 * updateBounds() sends it through the two axes to get a drawn and a raw pixel position, then
 * derives the component's bounds from the style. paint() works from those stored positions, so a
 * changed value, axis or offset shows only after updateBounds() has run again. A drag goes the
 * other way: mouse steps add up in pixels, are converted back to values and leave through
 * requestMove(). The curve variant at the end replaces bounds and painting but starts from the
 * same pixel positions.
 */
#include "kesh/gui/GraphDragHandle.h"

#include "kesh/core/NumberText.h"
#include "kesh/core/ParameterRange.h"
#include "kesh/gui/Icons.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/PluginComponent.h"

#include <cmath>

namespace kesh
{
namespace
{
/** The value and pixel ends of an axis; only linear axes know theirs (others count as unbounded). */
const DisplayAxisLinear* linearOf (const DisplayAxis* axis) { return dynamic_cast<const DisplayAxisLinear*> (axis); }

/** A pixel coordinate cut toward zero into an int; values far outside any screen (a point far out
    of a narrow visible range) are held within +-1e9 first, so the conversion stays defined. */
int truncPixel (float v) { return (int) juce::jlimit (-1.0e9f, 1.0e9f, v); }
// Rounds to the nearest pixel for coordinates from -0.5 up: 10.4 gives 10 and 10.5 gives 11.
int roundHalfUp (float v) { return truncPixel (v + 0.5f); }

// A missing axis gives pixel 0, so a handle with a single axis still has a defined position on the
// other.
float toPixel (const DisplayAxis* axis, double value)
{
    float p = 0.0f;
    if (axis != nullptr)
        axis->valuesToPixels (&value, &p, 1);
    return p;
}

// The way back from a pixel; a missing axis reports value 0 for its coordinate.
double toValue (const DisplayAxis* axis, float pixel)
{
    double v = 0.0;
    if (axis != nullptr)
        axis->pixelsToValues (&pixel, &v, 1);
    return v;
}

// Clamps the value in place and returns whether it was already inside, both ends included. A
// missing or non-linear axis has no known ends, so the value stays as it is and counts as inside.
// Expects valueStart not above valueEnd.
bool clampIntoAxis (const DisplayAxis* axis, double& value)
{
    const auto* lin = linearOf (axis);
    if (lin == nullptr)
        return true;
    const bool inside = value >= lin->valueStart && value <= lin->valueEnd;
    value = value < lin->valueStart ? lin->valueStart : std::min (value, lin->valueEnd);
    return inside;
}

juce::Font boldSmallFont()
{
    auto f = getSmallFont();
    // The bold flag is added to the font's present style flags, so that the others survive.
    return f.withStyle (f.getStyleFlags() | juce::Font::bold);
}

// Draws two 4 px strokes inwards from each corner. On the 10 px square of a selected dot this
// leaves a 2 px gap in the middle of each side.
void drawCornerMarks (juce::Graphics& g, juce::Rectangle<float> r)
{
    const float m = 4.0f, t = 0.7f;
    const float x0 = r.getX(), y0 = r.getY(), x1 = r.getRight(), y1 = r.getBottom();
    g.drawLine (x0, y0, x0 + m, y0, t);
    g.drawLine (x0, y0, x0, y0 + m, t);
    g.drawLine (x1, y0, x1 - m, y0, t);
    g.drawLine (x1, y0, x1, y0 + m, t);
    g.drawLine (x1, y1, x1 - m, y1, t);
    g.drawLine (x1, y1, x1, y1 - m, t);
    g.drawLine (x0, y1, x0 + m, y1, t);
    g.drawLine (x0, y1, x0, y1 - m, t);
}

void drawDashed (juce::Graphics& g, juce::Line<float> line)
{
    const float dashes[] = { 2.8f, 1.4f };
    g.drawDashedLine (line, dashes, 2, 1.0f);
}
} // namespace

GraphDragHandle::GraphDragHandle (DisplayAxis* x, DisplayAxis* y, int s)
    : xAxis (x), yAxis (y), style (s)
{
    // Virtual dispatch does not reach a subclass during construction; the qualified name makes it
    // plain that this class's version runs.
    GraphDragHandle::updateBounds();
}

GraphDragHandle::~GraphDragHandle() = default;

// Keeps two pixel positions: the drawn one, held inside the axes when clampToVisibleRange is set,
// and the raw one, which follows the true value. With values 0 to 1 over pixels 0 to 100 and no
// offset, a value of 1.5 is drawn at 100 while its raw position is 150, and dragging starts from
// 150.
void GraphDragHandle::updatePixelPosition()
{
    const juce::Point<float> raw (toPixel (xAxis, valuePosition.x), toPixel (yAxis, valuePosition.y));
    juce::Point<float> drawn = raw;
    if (! clampToVisibleRange)
        insideVisibleRange = true;
    else
    {
        double vx = valuePosition.x, vy = valuePosition.y;
        const bool inX = clampIntoAxis (xAxis, vx);
        const bool inY = clampIntoAxis (yAxis, vy);
        insideVisibleRange = inX && inY;
        drawn = { toPixel (xAxis, vx), toPixel (yAxis, vy) };
    }
    pixelPosition = drawn + pixelOffset;
    rawPixelPosition = raw + pixelOffset;
    // This runs after the offset was added, so fixedPixelPosition is taken as it stands. Only the
    // raw position is pinned; the drawn one still follows the value.
    if (pinLockedAxis)
    {
        if (! canMoveX)
            rawPixelPosition.x = fixedPixelPosition.x;
        if (! canMoveY)
            rawPixelPosition.y = fixedPixelPosition.y;
    }
}

// Starts from labelOnLeft and flips the marker when it comes within 12 px of an edge it points at.
// With the axis ending at pixel 300, a right-hand marker flips from 288 on. Without a linear axis
// the end counts as unreachable, so only the flip at the left edge can happen.
bool GraphDragHandle::markerOnLeft() const
{
    bool left = labelOnLeft;
    if (autoFlipLabel)
    {
        const auto* lin = linearOf (xAxis);
        const float endPixel = lin != nullptr ? std::max (lin->pixelStart, lin->pixelEnd) : 1.0e30f;
        if (left && pixelPosition.x <= 12.0f)
            left = false;
        else if (! left && pixelPosition.x >= endPixel - 12.0f)
            left = true;
    }
    return left;
}

void GraphDragHandle::updateBounds()
{
    updatePixelPosition();
    const float px = pixelPosition.x, py = pixelPosition.y;
    // Starts from the current bounds, because a style replaces only the parts it controls. A
    // horizontal bar, for instance, keeps the x and width its owner gave it.
    int x = getX(), y = getY(), w = getWidth(), h = getHeight();

    switch (style)
    {
        case invisible:
        case ring:
        case arcPair:
            x = roundHalfUp (px) - w / 2;
            y = roundHalfUp (py) - h / 2;
            break;
        case dot:
        case selectableDot:
        case roundHandle:
            // Seven pixels on each side of the centre pixel make the odd width of 15, so the dot
            // sits exactly in the middle.
            x = roundHalfUp (px) - 7;
            y = roundHalfUp (py) - 7;
            w = h = 15;
            break;
        case horizontalBar:
        case horizontalPlace:
            h = (int) (2.0f * size);
            y = roundHalfUp (py) - h / 2;
            break;
        case verticalBar:
            w = (int) (2.0f * size);
            x = roundHalfUp (px) - w / 2;
            break;
        case marker:
            // The 13 px box includes the marker's own pixel column on either side: it covers px -
            // 12 to px on the left and px to px + 12 on the right.
            x = markerOnLeft() ? roundHalfUp (px) - 12 : roundHalfUp (px);
            w = 13;
            break;
        case yReadout:
            y = roundHalfUp (py) - h / 2;
            if (auto* parent = getParentComponent(); fitReadoutToText && parent != nullptr)
            {
                const int room = parent->getWidth();
                // Compares the middle of the present box with the middle of the parent, so the
                // readout stays on the side where it already is. In a parent 200 px wide, x = 150
                // and width 40 give 340 > 200, the right side.
                const bool rightSide = 2 * getX() + getWidth() > room;
                w = std::min ((int) std::ceil (readoutTextWidth()) + 2, room);
                x = rightSide ? room - w : 0;
                // The upper limit is held at 0 or more, since a box taller than its parent would
                // otherwise put it below the lower limit.
                y = juce::jlimit (0, std::max (parent->getHeight() - h, 0), y);
            }
            break;
        case xReadout:
            x = roundHalfUp (px) - w / 2;
            if (auto* parent = getParentComponent(); fitReadoutToText && parent != nullptr)
            {
                // The guide line stands one pixel inside the box's side.
                const int room = parent->getWidth();
                // The offset moves the readout, not the guide line, so it is taken off again to
                // find the line.
                const int guide = roundHalfUp (px - pixelOffset.x);
                w = std::min ((int) std::ceil (readoutTextWidth()) + 5, room);
                x = guide - 1;
                // Puts the box on the other side of the guide when it would leave the parent. With
                // room 200, guide 190 and width 40, x = 189 would end at 229, so x becomes 151 and
                // the guide falls on the box's last column.
                if (x + w > room)
                    x = guide - w + 1;
                x = juce::jlimit (0, std::max (room - w, 0), x);
            }
            break;
        case flagAbove:
            // Sets the lower edge of the box at the value: with py = 100 and a height of 16 this
            // is 92 - 8 = 84, so the box spans 84 to 100. The flag below gets 108 - 8 = 100 and
            // hangs from the value instead.
            y = truncPixel (py - 0.5f * (float) h + 0.5f) - h / 2;
            break;
        case flagBelow:
            y = truncPixel (py + 0.5f * (float) h + 0.5f) - h / 2;
            break;
        case smallRing:
        case smallSquare:
            w = h = (int) (size + 7.0f);
            x = roundHalfUp (px) - w / 2;
            y = roundHalfUp (py) - h / 2;
            break;
        case roundHandleSelectable:
            x = roundHalfUp (px) - 8;
            y = roundHalfUp (py) - 8;
            w = h = 16;
            break;
        case tabMarker:
            // The tab reaches 5 px to each side of the point, and the 13 px box leaves a margin
            // around it: px = 100 gives a box from 94 to 107 for a shape from 95 to 105.
            x = truncPixel (px - 5.5f);
            w = 13;
            break;
        default:
            break;
    }
    // A changed size comes back here through resized(). The second pass works out the same size,
    // so the recursion ends there.
    setBounds (x, y, w, h);
}

// Several styles centre the box by its width or height, so a new size needs a new position too.
void GraphDragHandle::resized() { updateBounds(); }

// ---- mouse ----------------------------------------------------------------------------------

bool GraphDragHandle::isResetGesture (const juce::MouseEvent& e)
{
    return e.mods.isAltDown() || (e.mods.isRightButtonDown() && e.mods.isCommandDown());
}

// The event position is relative to this component, which itself moves during a drag. Adding the
// component's position gives parent coordinates, in which successive mouse positions can be
// subtracted.
juce::Point<int> GraphDragHandle::parentPosition (const juce::MouseEvent& e) const
{
    return e.getPosition() + getPosition();
}

// Exactly one receiver gets the target: the callback, else the listener, else the handle itself.
// In the first two cases valuePosition is not changed here, so the receiver decides whether and
// where the point moves.
void GraphDragHandle::requestMove (juce::Point<double> target)
{
    if (onMoved)
        onMoved (target);
    else if (listener != nullptr)
        listener->handleMoved (this, target);
    else
    {
        valuePosition = target;
        updateBounds();
    }
}

void GraphDragHandle::mouseEnter (const juce::MouseEvent& e)
{
    mouseOver = true;
    if (listener != nullptr)
        listener->handleMouseEnter (this, e);
    repaint();
}

void GraphDragHandle::mouseExit (const juce::MouseEvent& e)
{
    mouseOver = false;
    if (listener != nullptr)
        listener->handleMouseExit (this, e);
    repaint();
}

void GraphDragHandle::mouseMove (const juce::MouseEvent& e)
{
    if (style == horizontalBar || style == verticalBar)
        repaint();
    if (listener != nullptr)
        listener->handleMouseMove (this, e);
}

void GraphDragHandle::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (listener != nullptr)
        listener->handleMouseWheel (this, e, wheel);
}

void GraphDragHandle::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The callback replaces the listener here, as it does for presses and moves.
    if (onDoubleClicked)
        onDoubleClicked (e);
    else if (listener != nullptr)
        listener->handleDoubleClicked (this, e);
}

void GraphDragHandle::mouseDown (const juce::MouseEvent& e)
{
    // Stored before the callbacks and the reset below, either of which may change the value.
    valueAtPress = valuePosition;
    axisLock = 0;
    lastMousePosition = parentPosition (e);
    pressed = true;
    if (onPressed)
        onPressed (e);
    else if (listener != nullptr)
        listener->handlePressed (this, lastMousePosition.x, lastMousePosition.y);

    // The reset acts at the press itself, without waiting for a drag, and only if a default
    // position was set.
    if (hasDefaultPosition && isResetGesture (e))
        requestMove (defaultPosition);

    // Read after the press callback and the reset, so that the drag continues from wherever they
    // left the point. The offset comes off because this pixel is converted straight back into a
    // value.
    dragPixel = rawPixelPosition - pixelOffset;
    rawPixelAtPress = rawPixelPosition;
    repaint();

    // Command with the right button is the reset gesture and opens no menu. With popupOnPress off,
    // mouseUp() handles the menu.
    if (popupOnPress && e.mods.isRightButtonDown() && ! e.mods.isCommandDown() && listener != nullptr)
        listener->handlePopupMenu (this, e);
}

void GraphDragHandle::mouseDrag (const juce::MouseEvent& e)
{
    if (style == horizontalBar || style == verticalBar)
        repaint();
    if (listener != nullptr)
    {
        // Makes JUCE repeat the drag event about every 16 ms while the button is held, so that
        // scrolling goes on with the pointer at rest. It must stay ahead of the early return for
        // events without movement.
        juce::Desktop::getInstance().beginDragAutoRepeat (16);
        listener->handleAutoScroll (this, truncPixel (rawPixelPosition.x), truncPixel (rawPixelPosition.y), 16, 10);
    }

    const auto pos = parentPosition (e);
    const int dx = canMoveX ? pos.x - lastMousePosition.x : 0;
    const int dy = canMoveY ? pos.y - lastMousePosition.y : 0;
    // Repeated events without movement, and movement along a blocked axis only, end here and
    // request nothing.
    if (dx == 0 && dy == 0)
        return;
    // Holds the whole mouse step, before the fine-drag factor is applied.
    lastDragDelta = { (float) dx, (float) dy };

    if (axisLockEnabled)
    {
        // The lock lasts while Shift is down; letting go clears it, and the next press of Shift
        // chooses afresh.
        if (! e.mods.isShiftDown())
            axisLock = 0;
        else if (axisLock == 0)
        {
            const auto offset = e.getPosition() - e.getMouseDownPosition();
            // Waits until the pointer is more than 2 px from the press, then takes the longer
            // direction. An offset of (3, 1) has a rounded distance of 3 and chooses 1,
            // horizontal. Equal parts leave the choice open until a later event.
            if (juce::roundToInt (offset.toFloat().getDistanceFromOrigin()) > 2)
            {
                const int ax = std::abs (offset.x), ay = std::abs (offset.y);
                axisLock = ax > ay ? 1 : (ay > ax ? 2 : 0);
            }
        }
    }

    // With Command held, 20 px of mouse travel move the point by 1 px.
    const float factor = e.mods.isCommandDown() ? 0.05f : 1.0f;
    // The sum is kept in fractional pixels, apart from valuePosition. Small fine-drag steps
    // therefore add up, and movement is not lost when the receiver rounds or refuses a target.
    dragPixel += juce::Point<float> ((float) dx, (float) dy) * factor;
    if (axisLock == 1)
        dragPixel.y = rawPixelAtPress.y;
    else if (axisLock == 2)
        dragPixel.x = rawPixelAtPress.x;

    juce::Point<double> target;
    // dragPixel keeps adding up during the reset gesture, so releasing the key in mid-drag takes
    // the point from the default to the position dragged so far.
    if (hasDefaultPosition && isResetGesture (e))
        target = defaultPosition;
    else
        target = { toValue (xAxis, dragPixel.x), toValue (yAxis, dragPixel.y) };
    requestMove (target);
    // Uses the position taken before requestMove(). The handle may have moved since, and computing
    // it again would mix the old event position with the new component position.
    lastMousePosition = pos;
}

void GraphDragHandle::mouseUp (const juce::MouseEvent& e)
{
    if (pressed && listener != nullptr)
    {
        // The release is reported before any menu opens, and pressed is still true during both
        // calls.
        listener->handleReleased (this, e);
        // On release the menu opens only after a right click without dragging.
        if (! popupOnPress && e.mods.isRightButtonDown() && ! e.mods.isCommandDown() && ! e.mouseWasDraggedSinceMouseDown())
            listener->handlePopupMenu (this, e);
    }
    pressed = false;
    axisLock = 0;
}

// ---- painting -------------------------------------------------------------------------------

juce::String GraphDragHandle::readoutText (double value, double frequency, bool withNote)
{
    juce::String text;
    // Decimals shrink as the value grows: two below 10, one below 100, none below 1000. From there
    // the value is given in thousands, so 1500 is printed from 1.5 with a "k" after it.
    if (value < 10.0)
        text = juce::String (printFixed (value, 2));
    else if (value < 100.0)
        text = juce::String (printFixed (value, 1));
    else if (value < 1000.0)
        text = juce::String (printFixed (value, 0));
    else
        text = juce::String (printFixed (value * 0.001, 2)) + "k";

    // The note line needs a positive finite frequency: log2 of anything else has no note.
    if (withNote && std::isfinite (frequency) && frequency > 0.0)
    {
        // Counts semitones from the reference pitch, which is note 69. With a reference of 440, a
        // frequency of 450 gives about 69.39: note 69 and +39 cents.
        const double exact = (std::log2 (frequency) - std::log2 (referencePitch.load())) * 12.0 + 69.0;
        // A reference pitch of zero would make this infinite, and huge results would not fit the
        // integer conversions below.
        if (std::isfinite (exact) && std::abs (exact) < 1.0e6)
        {
            const int note = (int) std::lround (exact);
            // The note is the nearest one, so the cents stay within -50 to 50. Negative numbers
            // bring their own sign; the plus is added by hand.
            const int cents = (int) std::lround ((exact - note) * 100.0);
            text << "hz\n" << juce::String (midiNoteName (note)) << " " << (cents >= 0 ? "+" : "") << cents << "c";
        }
    }
    return text;
}

juce::String GraphDragHandle::getReadoutText() const
{
    const bool isY = style == yReadout;
    const double raw = isY ? valuePosition.y : valuePosition.x;
    double value = std::abs (raw);
    if (readoutRange != nullptr)
        value = std::abs ((double) readoutRange->convertFrom0to1 ((float) value));
    // The note line belongs to the x readout alone, and only where the box is at least 20 px high
    // and has room for two lines.
    return readoutText (value, raw, ! isY && getHeight() >= 20);
}

// The width of the widest line, since the text may have two. It depends on the current height
// through getReadoutText(), so updateBounds() measures with the height the owner has set.
float GraphDragHandle::readoutTextWidth() const
{
    const auto font = getSmallFont();
    float tw = 0.0f;
    for (const auto& line : juce::StringArray::fromLines (getReadoutText()))
        tw = std::max (tw, juce::GlyphArrangement::getStringWidth (font, line));
    return tw;
}

bool GraphDragHandle::readoutOnLeft() const
{
    // The guide in local coordinates. updateBounds() leaves it near the left or right side of a
    // fitted box, so comparing it with the middle tells which side the text must take.
    const float guide = pixelPosition.x - pixelOffset.x - (float) getX();
    return fitReadoutToText && guide > 0.5f * (float) getWidth();
}

juce::Rectangle<float> GraphDragHandle::getReadoutTextArea() const
{
    const float tw = readoutTextWidth();
    const float w = (float) getWidth(), h = (float) getHeight();
    if (style == yReadout)
    {
        // Right-justified in the marker while it sits at the parent's left side.
        const bool right = getX() < 32;
        const float bx = right ? w - tw : 0.0f;
        // Insets the text 2 px at top and bottom, with the height held at 0 for boxes under 4 px,
        // and moves it 1 px away from the edge it is justified to.
        return juce::Rectangle<float> (bx, 2.0f, tw, std::max (h - 4.0f, 0.0f)).translated (right ? -1.0f : 1.0f, 0.0f);
    }
    // Low boxes put their text in an 8 px strip at the top; from 20 px on, the whole height is
    // used.
    const float th = h >= 20.0f ? h : 8.0f;
    const float left = readoutOnLeft() ? pixelPosition.x - pixelOffset.x - (float) getX() - 2.0f - tw : 3.0f;
    return { left, 0.0f, tw, th };
}

void GraphDragHandle::paintReadout (juce::Graphics& g, juce::Point<float> local)
{
    // The line marks the position without the offset, while the box around it is placed with it.
    const auto guide = local - pixelOffset;
    const bool isY = style == yReadout;
    const auto text = getReadoutText();
    const auto font = getSmallFont();
    const auto area = getReadoutTextArea();

    const auto fg = getComponentColour (this, "mouseguideforeground");
    const auto bg = getComponentColour (this, "mouseguidebackground");
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setFont (font);

    if (isY)
    {
        const auto* lin = linearOf (yAxis);
        const float lo = lin != nullptr ? std::min (lin->pixelStart, lin->pixelEnd) : -1.0e30f;
        const float hi = lin != nullptr ? std::max (lin->pixelStart, lin->pixelEnd) : 1.0e30f;
        // Tested on the raw position, because the drawn one may have been clamped into the axis
        // and would then never appear outside.
        const float ry = rawPixelPosition.y;
        if (ry < lo || ry > hi)
            return;
        g.setColour (fg);
        drawDashed (g, { 0.0f, guide.y, w, guide.y });
        // Within 2 px of the larger pixel end only the dashed line is drawn, without the number.
        if (ry < hi - 2.0f)
        {
            const bool right = getX() < 32;
            g.setColour (bg);
            g.fillRoundedRectangle (area.translated (right ? 1.0f : -1.0f, 0.0f), 2.0f);
            g.setColour (fg);
            g.drawText (text, area, right ? juce::Justification::centredRight : juce::Justification::centredLeft, false);
        }
        return;
    }

    const bool tall = h >= 20.0f;
    g.setColour (bg);
    // Filled before the dashed line and the text, which would otherwise be covered.
    g.fillRoundedRectangle (area.withX (area.getX() - 1.0f).withWidth (area.getWidth() + 2.0f), 2.0f);
    g.setColour (fg);
    drawDashed (g, { guide.x, 0.0f, guide.x, h });
    if (! tall)
        g.drawText (text, area, juce::Justification::centredLeft, true);
    else
        g.drawFittedText (text, area.getSmallestIntegerContainer(), juce::Justification::bottomLeft, 2, 0.0f);
}

void GraphDragHandle::paint (juce::Graphics& g)
{
    // The bounds are whole pixels but pixelPosition is not. The fraction survives this
    // subtraction, so shapes are drawn at the exact position inside the rounded box.
    const auto local = pixelPosition - getPosition().toFloat();
    const float lx = local.x, ly = local.y;
    const bool busy = isMouseButtonDown();
    const float hoverAlpha = mouseOver ? 1.0f : 0.6f;

    switch (style)
    {
        case dot:
        case selectableDot:
        {
            const float d = busy ? 7.0f : 6.0f;
            const juce::Rectangle<float> r (lx - d / 2.0f, ly - d / 2.0f, d, d);
            g.setColour (colour);
            // A hollow dot shows that the value lies outside the visible range and the point is
            // only held at its edge.
            if (insideVisibleRange)
                g.fillEllipse (r);
            else
                g.drawEllipse (r, 0.75f);
            if (style == selectableDot && selected)
                drawCornerMarks (g, { lx - 5.0f, ly - 5.0f, 10.0f, 10.0f });
            break;
        }
        case horizontalBar:
            g.setColour (colour);
            g.drawLine (0.0f, ly, (float) getWidth(), ly, mouseOver ? 1.25f : 0.75f);
            break;
        case verticalBar:
            g.setColour (colour);
            g.drawLine (lx, 0.0f, lx, (float) getHeight(), mouseOver ? 1.25f : 0.75f);
            break;
        case marker:
        {
            const auto* lin = linearOf (xAxis);
            if (label == "S" && lin != nullptr && valuePosition.x < lin->valueStart)
                break;
            const bool left = markerOnLeft();
            const float y0 = (float) getY();
            const auto main = getComponentColour (this, "selectionmain");
            g.setColour (main.withMultipliedAlpha (hoverAlpha));
            juce::Path pie;
            const float pi = juce::MathConstants<float>::pi;
            // JUCE measures these angles clockwise from twelve o'clock. The left marker is thus
            // the lower-left quarter of a 12 px circle and the right one the lower-right quarter,
            // both with their corner on the value.
            pie.addPieSegment (lx - 12.0f, y0 - 12.0f, 24.0f, 24.0f, left ? pi : 0.5f * pi, left ? 1.5f * pi : pi, 0.0f);
            g.fillPath (pie);
            g.setColour (getComponentColour (this, "textmain"));
            g.setFont (boldSmallFont());
            if (left)
                g.drawText (label, juce::Rectangle<float> (lx - 10.0f, y0, 8.0f, 12.0f), juce::Justification::topRight, false);
            else
                g.drawText (label, juce::Rectangle<float> (lx + 2.0f, y0, 8.0f, 12.0f), juce::Justification::topLeft, false);
            break;
        }
        case yReadout:
        case xReadout:
            paintReadout (g, local);
            break;
        case flagAbove:
        case flagBelow:
        {
            const float h = (float) getHeight();
            const float top = style == flagAbove ? ly - (h - 1.0f) : ly;
            const juce::Rectangle<float> r (0.0f, top, (float) getWidth(), h - 1.0f);
            g.setColour (getComponentColour (this, "thresholdflag"));
            juce::Path p;
            const bool above = style == flagAbove;
            // Only the corners away from the value are rounded: the top pair for the flag above,
            // the bottom pair for the flag below. The straight edge lies along the value.
            p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), 4.0f, 4.0f, above, above, ! above, ! above);
            g.fillPath (p);
            const double v = valuePosition.y;
            const auto text = formatNumber (v, std::abs (v) > 10.0 ? 3 : 2, false, true) + "dB";
            g.setFont (getSmallFont());
            g.setColour (getComponentColour (this, "thresholdtext"));
            g.drawText (juce::String (text), r, juce::Justification::centred, true);
            break;
        }
        case smallRing:
            g.setColour (colour);
            g.drawEllipse (lx - 2.5f, ly - 2.5f, 5.0f, 5.0f, 0.5f);
            break;
        case smallSquare:
            g.setColour (colour);
            g.fillRect (lx - 2.5f, ly - 2.5f, 5.0f, 5.0f);
            break;
        case ring:
            g.setColour (colour);
            g.drawEllipse (lx - 4.0f, ly - 4.0f, 8.0f, 8.0f, 0.87f);
            break;
        case roundHandle:
        case roundHandleSelectable:
            g.setColour (colour);
            drawRoundHandle (g, { lx, ly }, label, labelColour);
            if (style == roundHandleSelectable && selected)
            {
                g.setColour (colour);
                drawCornerMarks (g, { lx - 7.0f, ly - 7.0f, 14.0f, 14.0f });
            }
            break;
        case tabMarker:
        {
            g.setColour (getComponentColour (this, "selectionmain").withMultipliedAlpha (hoverAlpha));
            juce::Path p;
            // A pointed tab: the tip at y = 1 marks the position, the shoulders are at 6 and the
            // base at 13.
            p.startNewSubPath (lx, 1.0f);
            p.lineTo (lx - 5.0f, 6.0f);
            p.lineTo (lx - 5.0f, 13.0f);
            p.lineTo (lx + 5.0f, 13.0f);
            p.lineTo (lx + 5.0f, 6.0f);
            p.closeSubPath();
            g.fillPath (p);
            g.setFont (boldSmallFont());
            g.setColour (getComponentColour (this, "textmain"));
            g.drawText (label, juce::Rectangle<float> (lx - 4.0f, 1.0f, 8.0f, 12.0f), juce::Justification::centredBottom, false);
            break;
        }
        case arcPair:
            g.setColour (colour);
            drawArcPair (g, { lx, ly }, angle, 4.0f, 0.85f);
            break;
        default:
            break;
    }
}

// ---- curve glyph ----------------------------------------------------------------------------

void GraphDragHandleCurve::updateBounds()
{
    updatePixelPosition();
    // The box is a fixed 16 px square around the point, whatever the style.
    setBounds (roundHalfUp (pixelPosition.x) - 8, roundHalfUp (pixelPosition.y) - 8, 16, 16);
}

// The result is in the parent's coordinates, unlike the shapes in paint(). Its choice between ring
// and glyph must match the one there, or the area would describe the wrong shape.
juce::Rectangle<float> GraphDragHandleCurve::getGlyphArea() const
{
    // The ring of 6.4 px with its widest selection ring or halo; the glyph at its grown size.
    if (curveDistance < 0.5f && weight < 2.0f)
        return juce::Rectangle<float> (10.4f, 10.4f).withCentre (pixelPosition);
    juce::Point<float> anchor;
    return makeWeightHandlePath (pixelPosition, weight, angle, 2.5f, anchor).getBounds().expanded (0.5f);
}

void GraphDragHandleCurve::paint (juce::Graphics& g)
{
    const auto local = pixelPosition - getPosition().toFloat();
    const bool busy = isMouseButtonDown();
    const bool transparentSelection = selectionColour.getAlpha() == 0;
    // A third of the handle's own opacity, so 255 becomes 85.
    const auto thirdAlpha = colour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (colour.getAlpha() / 3.0f)));

    if (curveDistance < 0.5f && weight < 2.0f)
    {
        const juce::Rectangle<float> ring (local.x - 3.2f, local.y - 3.2f, 6.4f, 6.4f);
        g.setColour (colour);
        g.drawEllipse (ring, busy ? 1.25f : 1.0f);
        if (selected)
        {
            // With no visible selection colour, selection shows as a halo in the handle's own
            // faded colour instead of an outline.
            if (transparentSelection)
            {
                const float grow = busy ? 2.0f : 1.5f;
                const float side = std::max (6.4f + 2.0f * grow, 0.0f);
                g.setColour (thirdAlpha);
                g.fillEllipse (local.x - side / 2.0f, local.y - side / 2.0f, side, side);
            }
            else
            {
                g.setColour (selectionColour);
                g.drawEllipse (ring.expanded (busy ? 1.75f : 1.25f), 0.5f);
            }
        }
        return;
    }

    juce::Point<float> anchor;
    const auto glyph = makeWeightHandlePath (local, weight, angle, 1.0f + (busy ? 0.25f : 0.0f), anchor);
    g.setColour (colour);
    g.fillPath (glyph);
    if (selected)
    {
        if (transparentSelection)
        {
            // The largest size argument used here is 1 + 1.5 while pressed, the 2.5 that
            // getGlyphArea() measures with; raising one means raising the other.
            const auto grown = makeWeightHandlePath (local, weight, angle, 1.0f + (busy ? 1.5f : 1.25f), anchor);
            g.setColour (thirdAlpha);
            g.fillPath (grown);
        }
        else
        {
            const auto grown = makeWeightHandlePath (local, weight, angle, 1.0f + (busy ? 1.25f : 1.0f), anchor);
            if (! g.getClipBounds().isEmpty() && ! grown.isEmpty())
            {
                g.setColour (selectionColour);
                g.strokePath (grown, juce::PathStrokeType (0.5f));
            }
        }
    }
}
} // namespace kesh
