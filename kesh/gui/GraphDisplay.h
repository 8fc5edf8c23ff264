#pragma once

// The base of components that draw values over a graph area (the level meters, the envelope
// editor): value axes that map values to pixels and back, a background pass fed by the subclass
// through paintGrid() and cached in an image at the physical pixel scale of the screen, grid
// lines with number labels (a time grid and a beat grid ready-made), a left frame line, and the
// forwarding of mostly-horizontal wheel moves to another component.
//
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kesh
{
/** Maps the values of one axis to pixel positions and back. */
class DisplayAxis
{
public:
    virtual ~DisplayAxis() = default;
    /** Recomputes the cached mapping terms after the value or pixel ends changed. */
    virtual void updateScale() = 0;
    virtual void valuesToPixels (const double* values, float* pixels, int count) const = 0;
    virtual void pixelsToValues (const float* pixels, double* values, int count) const = 0;
    virtual void valuesToPixels (const float* values, float* pixels, int count) const = 0;
    virtual void pixelsToValues (const float* pixels, float* values, int count) const = 0;

    float valueToPixel (double value) const
    {
        float p;
        valuesToPixels (&value, &p, 1);
        return p;
    }
    /** The value of one pixel through pixelsToValues. */
    double pixelToValue (float pixel) const
    {
        double v;
        pixelsToValues (&pixel, &v, 1);
        return v;
    }
};

/** The linear axis. Set the four ends, then call updateScale(). pixelEnd may be below pixelStart
    (a vertical axis with values growing upwards). The float forms may work in place. */
class DisplayAxisLinear : public DisplayAxis
{
public:
    void updateScale() override;
    void valuesToPixels (const double* values, float* pixels, int count) const override;
    void pixelsToValues (const float* pixels, double* values, int count) const override;
    void valuesToPixels (const float* values, float* pixels, int count) const override;
    void pixelsToValues (const float* pixels, float* values, int count) const override;
    using DisplayAxis::pixelToValue;
    using DisplayAxis::valueToPixel;

    double valueStart = 0.0;
    double valueEnd = 1.0;
    float pixelStart = 0.0f;
    float pixelEnd = 100.0f;
    double scale = 100.0;
    double inverseScale = 0.01;
    double valueOffset = 0.0;
};

class GraphDisplay : public juce::Component
{
public:
    struct GridLabel
    {
        juce::Rectangle<float> area;
        juce::String text;
        int justification = juce::Justification::left;
        juce::Colour colour;
    };

    struct GridFill
    {
        juce::Rectangle<float> area;
        juce::Colour colour;
    };

    /** Grid-line styles of drawGridLine. */
    enum GridStyle
    {
        tickRight = 1,         ///< tick in from the right edge, label at the right (vertical axis)
        tickBottom = 3,        ///< tick up from the bottom edge, label above it (horizontal axis)
        fullHeight = 7,        ///< line over the height, label at the bottom (horizontal axis)
        meterTickBottom = 11,  ///< tick up from the bottom edge, label at the bottom (horizontal meter)
        meterTickRight = 13    ///< tick in from the right edge, label left of it (vertical meter)
    };

    GraphDisplay();
    ~GraphDisplay() override;

    virtual void updateMouseGuides() {}
    /** Asked by dragged overlay handles near an edge; true when the display scrolled. */
    virtual bool autoScroll (int x, int y, int border, int speed);
    /** Fills the component with the background colour unless it is transparent. */
    virtual void fillBackground (juce::Graphics& g);
    /** Snaps a position in value coordinates to the subclass's grid; unchanged here. */
    virtual juce::Point<double> snapPosition (juce::Point<double> position) { return position; }
    /** Collects grid lines and labels with drawGridLine and addGridLabel; must not draw (its
        output is drawn afterwards, possibly into the cache image). */
    virtual void paintGrid (juce::Graphics&) {}

    void setBorders();
    void setBackgroundColours (juce::Colour background, juce::Colour grid);
    void setWheelTargets (juce::Component* horizontal);

    /** The background pass: subclasses call it at the start of their paint(). */
    void paintBackground (juce::Graphics& g);
    void paintFrameAndLabels (juce::Graphics& g);

    /** Adds one grid line (and its label when not empty) of a style at the value of a linear axis;
        values outside the axis, positions within a pixel of the ends and unknown styles add nothing. */
    void drawGridLine (juce::Graphics& g, const DisplayAxis& axis, float value, const juce::String& label,
                       const float& length, const int& style, const juce::Colour& colour);
    void addGridLabel (const GridLabel& label) { gridLabels.push_back (label); }
    void addGridFill (const GridFill& fill) { gridFills.push_back (fill); }

    /** The time grid: minor, medium and labelled ticks up from the bottom edge. */
    void chooseGridStep (juce::Graphics& g, const DisplayAxisLinear& axis);
    /** The beat grid (500 units a beat): labelled beat lines and fainter lines at beat / divisions. */
    void collectGridLines (juce::Graphics& g, const DisplayAxisLinear& axis, float divisions, bool fullHeight);

    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    /** Drops the cached background; the next paint rebuilds it. */
    void dropBackgroundCache() { backgroundCache.reset(); }
    const juce::Image* getBackgroundCache() const noexcept { return backgroundCache.get(); }
    /** How many times the cached background was built. */
    int getBackgroundRebuildCount() const noexcept { return backgroundRebuilds; }
    const std::vector<GridLabel>& getGridLabels() const noexcept { return gridLabels; }
    /** Grid positions the last time or beat grid pass visited. */
    int getLastGridSteps() const noexcept { return lastGridSteps; }
    const std::vector<GridFill>& getGridFills() const noexcept { return gridFills; }

    /** The number text of grid labels: at most six significant digits, exponent form for large
        and tiny numbers (1000 -> "1000", 0.5 -> "0.5", 1e6 -> "1e+06"). */
    static juce::String formatLabel (double value);
    /** The most grid positions one pass of a grid painter visits along an axis of that many
        pixels (a few per pixel), so that huge ranges cannot stall a paint. */
    static int maxGridSteps (const DisplayAxisLinear& axis) noexcept;

protected:
    std::vector<GridLabel> gridLabels;
    std::vector<GridFill> gridFills;
    juce::WeakReference<juce::Component> horizontalWheelTarget;

public:
    bool cacheBackground = true;

protected:
    std::unique_ptr<juce::Image> backgroundCache;

public:
    float labelWidth = 15.0f;
    bool borderLeft = false;
    DisplayAxis* xAxis = nullptr;
    DisplayAxis* yAxis = nullptr;
    juce::Colour backgroundColour { 0xffffffff };
    juce::Colour gridColour { 0xff000000 };
    /** Drawn behind each grid label's text when not transparent, so that labels read over
        whatever the subclass paints beneath the grid. */
    juce::Colour labelBackingColour { 0x00000000 };
    /** While set, the mouse guides use the x (or y) of mouseGuideFixedPosition (pixels) instead
        of the pointer's: a hovered or dragged point holds them on itself. */
    bool mouseGuideFixedX = false;
    bool mouseGuideFixedY = false;
    juce::Point<float> mouseGuideFixedPosition;

    /** A rectangle of values (x, y, width, height) in pixels through the two axes: the smallest
        rectangle holding both converted corners (a y axis running upwards swaps them). */
    juce::Rectangle<float> valueRectToPixels (juce::Rectangle<double> values) const
    {
        const double vx[2] = { values.getX(), values.getRight() };
        const double vy[2] = { values.getY(), values.getBottom() };
        float px[2] = {}, py[2] = {};
        if (xAxis != nullptr)
            xAxis->valuesToPixels (vx, px, 2);
        if (yAxis != nullptr)
            yAxis->valuesToPixels (vy, py, 2);
        return juce::Rectangle<float>::leftTopRightBottom (std::min (px[0], px[1]), std::min (py[0], py[1]),
                                                           std::max (px[0], px[1]), std::max (py[0], py[1]));
    }

private:
    int backgroundRebuilds = 0;
    int lastGridSteps = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphDisplay)
};
} // namespace kesh
