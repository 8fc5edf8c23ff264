// A graphics context that draws nothing and records what is filled: rectangles, paths (strokes,
// rounded rectangles and ellipses arrive as paths), glyph runs and images, each with the colour
// and the transform in force. The physical pixel scale is chosen by the test.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace guitest
{
// Each drawing call snapshots the top of a state stack into an Op, so later changes of fill,
// opacity or transform don't alter what is already recorded. Nothing is cut to the clip: an
// operation wholly outside it is still recorded, and the clip only answers the queries that
// drawing code makes.
class RecordingContext : public juce::LowLevelGraphicsContext
{
public:
    enum Kind { rect, path, glyphs, image, line };

    struct Op
    {
        Kind kind;
        juce::Rectangle<float> bounds;       ///< in the drawing's own coordinates (before the transform)
        juce::Path shape;                    ///< the filled path (paths only), before the transform
        juce::Colour colour;                 ///< fill colour with the opacity applied
        juce::AffineTransform transform;     ///< user space to device space
        std::vector<juce::uint16> glyphIds;  ///< glyph runs
        std::vector<juce::Point<float>> glyphPositions;
        float fontHeight = 0.0f;
    };

    // The clip is given in device pixels while drawing starts in user space: at scale 2 the
    // default clip of 1000 reads as 500 by 500 through getClipBounds(). The first stack entry made
    // here must stay, since state() reads the back of the stack unchecked.
    explicit RecordingContext (float scale = 1.0f, juce::Rectangle<int> clip = { 0, 0, 1000, 1000 }) : scaleFactor (scale)
    {
        stack.push_back ({});
        stack.back().clip = clip;
        stack.back().transform = juce::AffineTransform::scale (scale);
    }

    std::vector<Op> ops;

    /** The operations of one kind, in order. */
    std::vector<Op> of (Kind kind) const
    {
        std::vector<Op> result;
        for (const auto& op : ops)
            if (op.kind == kind)
                result.push_back (op);
        return result;
    }

    /** The glyphs drawn, over all glyph runs. */
    size_t glyphCount() const
    {
        size_t n = 0;
        for (const auto& op : ops)
            n += op.kind == glyphs ? op.glyphIds.size() : 0;
        return n;
    }

    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int> o) override { addTransform (juce::AffineTransform::translation ((float) o.x, (float) o.y)); }
    // The new transform applies first and the one in force after it: at scale 2, setOrigin (10, 5)
    // sends user point (0, 0) to device point (20, 10).
    void addTransform (const juce::AffineTransform& t) override { state().transform = t.followedBy (state().transform); }
    float getPhysicalPixelScaleFactor() const override { return scaleFactor; }
    bool clipToRectangle (const juce::Rectangle<int>& r) override
    {
        // The rectangle is taken to device space and rounded outwards before the intersection. At
        // scale 1.5, { 1, 1, 3, 3 } covers 1.5 to 6 and becomes 1 to 6.
        state().clip = state().clip.getIntersection (r.toFloat().transformedBy (userToClip()).getSmallestIntegerContainer());
        return ! state().clip.isEmpty();
    }
    // Only the bounding box of the list is used, so gaps between its rectangles stay inside the
    // clip.
    bool clipToRectangleList (const juce::RectangleList<int>& r) override { return clipToRectangle (r.getBounds()); }
    void excludeClipRectangle (const juce::Rectangle<int>&) override {}
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects (const juce::Rectangle<int>& r) override { return getClipBounds().intersects (r); }
    juce::Rectangle<int> getClipBounds() const override
    {
        // The clip goes back to user space through the inverse transform, again rounded outwards.
        return state().clip.toFloat().transformedBy (userToClip().inverted()).getSmallestIntegerContainer();
    }
    bool isClipEmpty() const override { return state().clip.isEmpty(); }
    void saveState() override { stack.push_back (stack.back()); }
    void restoreState() override
    {
        // The last state is kept, so an unmatched restore leaves the context usable.
        if (stack.size() > 1)
            stack.pop_back();
    }
    // The layer's opacity is not applied to the colours recorded inside it; the layer counts as a
    // plain save and restore.
    void beginTransparencyLayer (float) override { saveState(); }
    void endTransparencyLayer() override { restoreState(); }
    void setFill (const juce::FillType& f) override { state().fill = f; }
    void setOpacity (float o) override { state().opacity = o; }
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}
    void fillRect (const juce::Rectangle<int>& r, bool) override { fillRect (r.toFloat()); }
    void fillRect (const juce::Rectangle<float>& r) override { record (rect, r); }
    void fillRectList (const juce::RectangleList<float>& list) override
    {
        for (const auto& r : list)
            fillRect (r);
    }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        // The path's own transform is baked into shape and bounds, while op.transform stays the
        // one in force. Images and glyphs differ: there the call's transform is folded into
        // op.transform.
        auto shape = p;
        shape.applyTransform (t);
        auto& op = record (path, shape.getBounds());
        op.shape = shape;
    }
    void drawImage (const juce::Image& im, const juce::AffineTransform& t) override
    {
        auto& op = record (image, im.getBounds().toFloat());
        op.transform = t.followedBy (op.transform);
    }
    // The line survives only as the box around its ends, so its direction is lost and a horizontal
    // line has zero height.
    void drawLine (const juce::Line<float>& l) override { record (line, { l.getStart(), l.getEnd() }); }
    void setFont (const juce::Font& f) override { state().font = f; }
    const juce::Font& getFont() override { return state().font; }
    void drawGlyphs (juce::Span<const juce::uint16> ids, juce::Span<const juce::Point<float>> positions,
                     const juce::AffineTransform& t) override
    {
        // Glyph runs get empty bounds; their place is found from glyphPositions together with
        // op.transform.
        auto& op = record (glyphs, {});
        op.transform = t.followedBy (op.transform);
        op.glyphIds.assign (ids.begin(), ids.end());
        op.glyphPositions.assign (positions.begin(), positions.end());
        op.fontHeight = state().font.getHeight();
    }
    uint64_t getFrameId() const override { return 0; }

private:
    // What saveState() copies and restoreState() brings back. The clip is held in device space, so
    // a later addTransform() leaves its place on the device unchanged.
    struct State
    {
        juce::AffineTransform transform;
        juce::Rectangle<int> clip;
        juce::FillType fill;
        float opacity = 1.0f;
        juce::Font font { juce::FontOptions() };
    };

    State& state() { return stack.back(); }
    const State& state() const { return stack.back(); }
    juce::AffineTransform userToClip() const { return state().transform; }

    // The reference returned points into ops and holds only until the next record(), which may
    // reallocate the vector; callers fill in their extra fields at once.
    Op& record (Kind kind, juce::Rectangle<float> bounds)
    {
        Op op;
        op.kind = kind;
        op.bounds = bounds;
        // Only the fill's colour member is read, so the stops of a gradient are not recorded. A
        // colour of alpha 0.5 under opacity 0.5 is recorded with alpha about 0.25.
        op.colour = state().fill.colour.withMultipliedAlpha (state().opacity);
        op.transform = state().transform;
        ops.push_back (std::move (op));
        return ops.back();
    }

    float scaleFactor;
    std::vector<State> stack;
};
} // namespace guitest
