#pragma once

// The envelope editor: the graph on which a product's time envelopes are drawn. Each envelope of
// the shown tab is one editable layer (kesh::CSplineHandlesControl) stacked over one shared graph
// display; the editor decides which layer is on top and active, keeps one visible time range
// ("visrange" of "envelopes") for all of them, derives the time grid and snapping from "params"
// ("timegrid", "snapgrid" and the product's time-base property), runs the selection across layers (rubber band, select all,
// deselect, the selection frame), turns mouse and key input into point edits, and offers the
// context menu with its curve-type popup.
//
// Beneath the layers the editor paints the product's underlay, a picture of what the envelopes
// make (rendered only when marked dirty, or when the screen's pixel scale changed), with the
// product's marks over it; over them the display's grid with the active layer's value marks and
// unit; over the layers the rubber band or the selection frame.
//
// Every edit goes through the processor's undo manager; the editor's periodic undo grouping closes
// the transactions. Message thread only. layerLock (recursive) is held while the layers are walked
// or changed; tree notifications raised by point edits re-enter the editor while it is held.

#include "kesh/core/DataTree.h"
#include "kesh/gui/GraphMouseGuide.h"
#include "kesh/gui/LinearSlider.h"
#include "kesh/gui/PluginComponent.h"
#include "kesh/gui/SplineHandles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kesh
{
class PluginEditor;
class ParameterRange;
class EnvelopeEditorCS;

/** The "displayorder" of an envelope tree, 0 when missing. */
int getDisplayOrder (const juce::ValueTree& envelope);

/** What a product draws under the envelope editor's layers: a picture of what its envelopes make,
    rendered when the editor asks for it (after previewDirty was set, or when the screen's pixel
    scale changed), and marks of its own over the picture, under the grid. The product's editor
    hands one over; without one the editor fills its background. */
class EnvelopeEditorUnderlay
{
public:
    virtual ~EnvelopeEditorUnderlay() = default;

    /** Called at every paint before anything else: brings up to date what the picture is made
        from, so that it never lags the curves drawn over it. */
    virtual void prepare() {}
    /** Renders the picture for the editor's size and axes at a physical pixel scale, shaded for a
        dark or a light background. */
    virtual void render (EnvelopeEditorCS& editor, float scale, bool dark) = 0;
    /** The picture rendered last; null before the first render. */
    virtual const juce::Image* getImage() const = 0;
    /** Draws over the picture, under the grid. */
    virtual void paintOver (juce::Graphics& g, EnvelopeEditorCS& editor) = 0;
};

class EnvelopeEditorCS : public PluginComponent, public GraphDisplay
{
public:
    /** The visible range the editor accepts: times within 0..maxVisibleTimeMs. */
    static constexpr double maxVisibleTimeMs = 100000.0;
    /** A stored "visrange" (any host state) as the editor shows it: finite, within
        0..maxVisibleTimeMs, and with a span that single precision can tell from 0. */
    static juce::Range<float> readVisibleRange (const juce::ValueTree& rangeTree);

    explicit EnvelopeEditorCS (PluginEditor* owner);
    ~EnvelopeEditorCS() override;

    // juce::ValueTree::Listener
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;

    // juce::Component
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    // kesh::GraphDisplay
    void updateMouseGuides() override;
    bool autoScroll (int x, int y, int border, int speed) override;
    juce::Point<double> snapPosition (juce::Point<double> position) override;
    void paintGrid (juce::Graphics&) override;

    /** Binds the visible-range tree ("min", "max" in ms) and applies it. */
    void attachVisibleRangeVT (const juce::ValueTree& rangeTree);
    /** Creates (or rebinds) layer index on the envelope tree with its colour and value range. */
    void attachEnvelopeVT (int index, const juce::ValueTree& envelope, const juce::Colour& colour, const ParameterRange* range);
    /** Brings a layer to the front (it becomes active) or sends it to the back. */
    void setDisplayOrder (int index, bool toFront);
    /** Shows or hides the layer of the envelope (a one-point envelope stays hidden unless active). */
    void setEnvelopeVisible (const juce::Identifier& envelopeId, bool visible);
    /** Refreshes the grid and the layers' ends (refreshLayers) and marks the preview dirty. */
    void updateEnvelopeLength();
    /** The grid, the layers' handles, maximum time and end time, and a repaint; the preview stays
        as it is: it follows the display model's publications, not each edit of the tree. */
    void refreshLayers();
    void updateTimeGrid();
    /** Puts the visible layers in the display's child order of their "displayorder" and picks the
        active layer. */
    void restackLayers();

    /** The perceived brightness (0..1) of a colour: sqrt (0.241 r^2 + 0.691 g^2 + 0.068 b^2) over
        channels scaled to 0..1. The underlay is shaded dark on a background below 0.5. */
    static float backgroundBrightness (juce::Colour colour) noexcept;
    /** The pixel scale the underlay renders at for a context's physical scale: limited to 0.5..3. */
    static float previewScaleFor (float physicalScale) noexcept;

    /** Snapping is on: "snapgrid" set and times musical (the time-base property is 1). */
    bool isSnapping() const;
    /** The time grid step in ms: one beat (500 ms) divided by the "timegrid" division. */
    double getTimeGridStep() const;

    /** The union of the selected points' bounds over the visible layers; empty while nothing is
        selected or a segment drag runs. */
    juce::Rectangle<double> getSelectionBounds();
    void selectAll();
    void deselectAll();
    void repeatSelection();
    /** Every visible layer removes its selected points (never an envelope's first or last one). */
    void removeSelectedPoints();
    /** Every visible layer rounds its selected points' times to the grid. */
    void snapSelectedToGrid();
    /** 0 .. max (1.1 x the latest last-point time over all layers, 50 ms). */
    void zoomToFit();
    /** The layer whose points a double-click or the menu add to, when it exists and is visible. */
    CSplineHandlesControl* getVisibleActiveLayer();
    /** Adds a point at a pixel to the visible active layer (time clamped to 0, snapped when asked). */
    int addPointAtPixel (juce::Point<float> pixel, float weight, bool snap);

    // ---- context menu and point commands --------------------------------------------------------
    /** Builds and shows the menu asynchronously. */
    void contextMenu (juce::Component* component, juce::Rectangle<int> area, const juce::MouseEvent& e);
    /** The menu contextMenu shows, and the area (display coordinates) it is shown at. */
    juce::PopupMenu buildContextMenu (juce::Component* component, juce::Rectangle<int>& area, const juce::MouseEvent& e);
    /** The selected "point" trees of the visible layers, in layer order then point order. */
    std::vector<juce::ValueTree> collectSelectedPoints();
    /** The value the property has in every point; fallback when they differ or there are none. */
    static juce::var getCommonSelectedValue (const std::vector<juce::ValueTree>& points, const juce::Identifier& property,
                                             const juce::var& fallback);
    /** Sets the weight of the points (not of an envelope's last point), then normaliseAllLayers. */
    void setSelectedPointsWeight (const std::vector<juce::ValueTree>& points, float weight);
    void normaliseAllLayers();

    DisplayAxisLinear timeAxis;
    DisplayAxisLinear valueAxis;
    /** What is drawn under the layers (not owned); none: the plain background. */
    EnvelopeEditorUnderlay* underlay = nullptr;
    /** The underlay is rendered again at the next paint. */
    bool previewDirty = false;
    /** The property of "params" that is 1 while the envelopes' times are in beats: the time grid
        then snaps. None: never. */
    juce::Identifier timeBaseProperty;
    double timeExtent = 1000.0;
    juce::Point<double> lassoStart, lassoEnd;
    bool lassoActive = false;
    bool lassoFullHeight = false;
    bool tempoMode = false;
    juce::OwnedArray<CSplineHandlesControl> layers;
    juce::CriticalSection layerLock;
    juce::Component* heldHandle = nullptr;
    CSplineEnvelopeController referenceEnvelope;
    juce::ValueTree volumeTree;
    juce::ValueTree densityTree;
    juce::ValueTree paramsTree;
    DataTree visibleRange;
    std::unique_ptr<SelectionRectHandler> selectionRect;
    std::unique_ptr<GraphDisplayMouseGuide> timeGuide, valueGuide;
    int activeLayer = 0;
    std::function<void()> onActiveLayerChanged;
    /** The active layer's unit as the grid painter placed it in the top-right corner; drawn again
        over the layers on a backing, since a curve at its top value runs through it. */
    std::optional<GridLabel> unitLabel;

private:
    // A JUCE listener belongs to one juce::ValueTree object (it does not follow a copy or a
    // move), so each binding stays where it was made.
    struct LayerBinding
    {
        juce::ValueTree tree; // the handle the editor listens on (when listening)
        bool listening = false;
    };

    void applyVisibleRange();
    /** Renders the underlay at the context's scale. */
    void triggerPreviewRender (juce::Graphics& g);
    /** Moves the time grid's labels from firstLabel on up their tick lines where a visible point
        covers them. */
    void raiseTimeLabelsOverPoints (size_t firstLabel);
    /** The unit label over the layers, on a backing of the display's background. */
    void paintUnitOverLayers (juce::Graphics& g);
    bool isListenedElsewhere (const juce::ValueTree& tree, int exceptLayer) const;
    void layerPressed (int index);
    /** Sets the layer's active flag from activeLayer, repainting it when it changed. */
    void markActive (int index);
    void bulkEdit (bool starting);
    /** The point's pixel through the axes. */
    juce::Point<double> toValues (juce::Point<float> pixel) const;

    PluginEditor* ownerEditor = nullptr;
    float renderedScale = 0.0f; // the pixel scale the underlay was last rendered at
    std::vector<std::unique_ptr<LayerBinding>> bindings;
    int refreshHold = 0;
    bool refreshPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvelopeEditorCS)
};

/** The curve-type item of the envelope editor's menu: three choices "smooth", "tight", "break"
    in a row and the "weight slider" under them. A choice reports its weight and closes the menu;
    the slider reports every weight it passes and keeps the menu open. */
class PopupMenuControlPointWeight : public juce::PopupMenu::CustomComponent, public PluginComponent
{
public:
    PopupMenuControlPointWeight (PluginEditor* editor, const ParameterRange* weightRange, float currentWeight);
    ~PopupMenuControlPointWeight() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void getIdealSize (int& idealWidth, int& idealHeight) override;

    /** The choice cell n (0, 1, 2) in item coordinates. */
    static juce::Rectangle<int> cellBounds (int n) { return { 10 + 48 * n, 0, 48, 18 }; }

    std::function<void (float)> onWeightChosen;
    std::unique_ptr<kxSlider2VT> slider;
    DataTree weightData;
    int hoveredChoice = -1;

private:
    juce::Time lastReleaseTime; // the global listener hears the item's own events a second time
};
} // namespace kesh
