/*
 * Draws several envelopes as stacked layers over one time axis and one value axis, and edits them
 * by mouse, wheel and keys. attachEnvelopeVT() creates the layers and listens to their trees; a
 * change to a tree leads to refreshLayers() or updateTimeGrid(), which bring handles, grid step,
 * end time and selection frame up to date. Scrolling and zooming write the visible range to its
 * tree, and applyVisibleRange() moves the axis from there. layerLock guards the list of layers,
 * while callbacks to the owner run after it is released. Painting goes from the underlay through
 * grid and layers to the rubber band and the unit.
 */
#include "kesh/gui/EnvelopeEditor.h"

#include "kesh/core/Identifiers.h"
#include "kesh/core/ParameterRange.h"
#include "kesh/core/StateValues.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kesh
{
namespace
{
// Indexed by the "timegrid" property, which is clamped to 0..8 wherever it is read. The clamp and
// the nine entries have to change together.
constexpr int gridDivisions[] = { 1, 2, 3, 4, 5, 6, 8, 12, 16 };

// Counts only children of the point type. An invalid tree or one without a points node gives 0,
// which callers treat differently from exactly 1.
int pointCountOf (const juce::ValueTree& envelope)
{
    int n = 0;
    for (const auto& child : envelope.getChildWithName (ids::points))
        n += child.hasType (ids::point) ? 1 : 0;
    return n;
}

double lastPointTime (const CSplineEnvelopeController& c)
{
    const int n = c.getNumPoints();
    return n > 0 ? c.getPoint (n - 1).timeMs : 0.0;
}

bool shiftHeldNow() { return juce::ModifierKeys::currentModifiers.isShiftDown(); }
} // namespace

// Higher orders lie nearer the front. An envelope without the property counts as 0.
int getDisplayOrder (const juce::ValueTree& envelope) { return toIntSaturated (envelope.getProperty (ids::displayorder, 0)); }

// ---- construction -----------------------------------------------------------------------------------

EnvelopeEditorCS::EnvelopeEditorCS (PluginEditor* owner) : ownerEditor (owner)
{
    // Start values only: milliseconds on the time axis, which applyVisibleRange() replaces, and
    // normalised 0..1 on the value axis, which keeps its range.
    timeAxis.valueStart = 0.0;
    timeAxis.valueEnd = 1000.0;
    timeAxis.updateScale();
    valueAxis.valueStart = 0.0;
    valueAxis.valueEnd = 1.0;
    valueAxis.updateScale();
    xAxis = &timeAxis;
    yAxis = &valueAxis;

    timeGuide = std::make_unique<GraphDisplayMouseGuide> (*this, timeAxis, false);
    valueGuide = std::make_unique<GraphDisplayMouseGuide> (*this, valueAxis, true);
    // Read-outs as wide as their text ("13.28k", "10.00k") and never past the display's edges.
    timeGuide->marker->fitReadoutToText = true;
    valueGuide->marker->fitReadoutToText = true;

    // The owner is set before getPluginEditor() is asked for the params tree further down.
    if (owner != nullptr)
        setPluginEditor (owner);
    setBackgroundColours (juce::Colours::transparentBlack, getColour ("dispruler"));
    dropBackgroundCache();
    repaint();
    cacheBackground = false;
    // Being opaque obliges paint() to cover the whole area, which it does with the underlay's
    // image or a plain fill.
    setOpaque (true);

    if (auto* editor = getPluginEditor())
        paramsTree = editor->getStateChild (ids::params);

    selectionRect = std::make_unique<SelectionRectHandler> (this);
    // Runs when the handler asks for the selection's bounds. applyOffsetToPoints() comes before
    // the copy, so treeAtPress already holds its result. The inner block releases the lock before
    // the bounds are computed.
    selectionRect->getSelectionBounds = [this] {
        {
            const juce::ScopedLock sl (layerLock);
            for (auto* layer : layers)
            {
                layer->controller.applyOffsetToPoints();
                layer->treeAtPress = layer->controller.envelopeTree.tree.createCopy();
            }
        }
        return getSelectionBounds();
    };
    selectionRect->moveSelection = [this] (const juce::AffineTransform& t, juce::Point<double> valueDelta, juce::Point<float>) {
        const juce::ScopedLock sl (layerLock);
        for (auto* layer : layers)
            layer->moveSelectedPoints (t, valueDelta, 0.1);
    };
    // The lock is held only while the offsets are applied, not while the menu code runs.
    selectionRect->showContextMenu = [this] (juce::Component* c, juce::Rectangle<int> area, const juce::MouseEvent& e) {
        {
            const juce::ScopedLock sl (layerLock);
            for (auto* layer : layers)
                layer->controller.applyOffsetToPoints();
        }
        contextMenu (c, area, e);
    };
    selectionRect->selectionWheel = [this] (juce::Component*, const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
        const juce::ScopedLock sl (layerLock);
        for (auto* layer : layers)
            layer->adjustWeightByWheel (true, 0, e, wheel);
    };
    setWantsKeyboardFocus (true);
}

EnvelopeEditorCS::~EnvelopeEditorCS()
{
    // The guides hold references to this display and its axes, and the selection handler calls
    // back into it, so they go before the layers are torn down.
    timeGuide.reset();
    valueGuide.reset();
    selectionRect.reset();
    // A juce::ValueTree listener belongs to the handle it was added through, so it is removed
    // through that same handle, and only where one was added.
    for (auto& b : bindings)
        if (b->listening)
            b->tree.removeListener (this);
    volumeTree.removeListener (this);
    // If the density envelope was the same tree as the volume envelope, no listener was added
    // here; removing one that is not there does nothing.
    densityTree.removeListener (this);
    const juce::ScopedLock sl (layerLock);
    while (! layers.isEmpty())
        layers.removeLast();
}

juce::Point<double> EnvelopeEditorCS::toValues (juce::Point<float> pixel) const
{
    return { timeAxis.pixelToValue (pixel.x), valueAxis.pixelToValue (pixel.y) };
}

// ---- attaching ---------------------------------------------------------------------------------------

bool EnvelopeEditorCS::isListenedElsewhere (const juce::ValueTree& tree, int exceptLayer) const
{
    // Tree comparison asks whether two handles share the same node, not whether their contents are
    // equal. The layer's own binding is left out, so that attaching the same tree again does not
    // count as a second listener.
    if (tree == volumeTree || tree == densityTree)
        return true;
    for (int i = 0; i < (int) bindings.size(); ++i)
        if (i != exceptLayer && bindings[(size_t) i]->listening && bindings[(size_t) i]->tree == tree)
            return true;
    return false;
}

void EnvelopeEditorCS::attachEnvelopeVT (int index, const juce::ValueTree& tree, const juce::Colour& colour, const ParameterRange* range)
{
    if (index < 0)
        return;
    // Without an editor there is no undo manager, and the sibling envelopes are looked for under
    // the parent of the given tree.
    auto* editor = getPluginEditor();
    auto* um = editor != nullptr ? editor->getUndoManager() : nullptr;
    const auto envelopes = editor != nullptr ? editor->getStateChild (envelopesType) : tree.getParent();

    // The length (the volume envelope's) and the density envelope are followed whatever is shown;
    // each tree is listened to through one handle only, so that its changes arrive once.
    if (! referenceEnvelope.envelopeTree.tree.isValid())
    {
        volumeTree = envelopes.getChildWithName (ids::volume);
        DataTree volume (volumeTree, um);
        referenceEnvelope.attachTo (volume);
        volumeTree.addListener (this);
    }
    if (! densityTree.isValid())
    {
        densityTree = envelopes.getChildWithName (ids::density);
        if (densityTree != volumeTree)
            densityTree.addListener (this);
    }

    {
        const juce::ScopedLock sl (layerLock);
        // Layers and bindings grow together, so one index fits both. Attaching index 2 first
        // creates the layers 0 and 1 as well; they stay without an envelope until they are
        // attached.
        while (layers.size() <= index)
        {
            auto* layer = layers.add (new CSplineHandlesControl (this));
            bindings.push_back (std::make_unique<LayerBinding>());
            layer->setBounds (getLocalBounds());
            addAndMakeVisible (layer);
        }
        auto* layer = layers.getUnchecked (index);
        auto& binding = *bindings[(size_t) index];
        // A listener stays with its handle when another tree is assigned to it, so it is taken off
        // before the assignment and added again only if nobody else here listens to the new tree.
        if (binding.listening)
            binding.tree.removeListener (this);
        binding.tree = tree;
        binding.listening = false;
        DataTree envelope (tree, um);
        layer->controller.attachTo (envelope);
        if (tree.isValid() && ! isListenedElsewhere (tree, index))
        {
            binding.tree.addListener (this);
            binding.listening = true;
        }
        layer->colour = colour;
        layer->curveDirty = true;
        layer->valueRange = range;
        // An envelope with exactly one point starts hidden; one with no point or with several is
        // shown. setDisplayOrder() shows a single-point envelope once it becomes the active one.
        layer->setVisible (pointCountOf (tree) != 1);
        // The callbacks capture the index and not the layer, since setDisplayOrder() works by
        // index.
        layer->onMouseDown = [this, index] { layerPressed (index); };
        layer->onEditStarting = [this, index] { layerPressed (index); };
        layer->onContextMenu = [this] (juce::Component* c, const juce::MouseEvent& e) { contextMenu (c, {}, e); };
        layer->onBulkEdit = [this] (bool starting) { bulkEdit (starting); };
        layer->updateHandles();
    }
    // These calls stand outside the lock because restackLayers() ends by calling the owner's
    // callback.
    restackLayers();
    dropBackgroundCache();
    updateEnvelopeLength();
}

void EnvelopeEditorCS::layerPressed (int index)
{
    // Pressing a layer makes it the active one first; then the old selection goes, unless Shift is
    // held to add to it. The callback carries no mouse event, so the current modifier state is
    // asked instead.
    grabKeyboardFocus();
    setDisplayOrder (index, true);
    if (! shiftHeldNow())
        deselectAll();
}

void EnvelopeEditorCS::bulkEdit (bool starting)
{
    // Bulk edits may nest: after two starts refreshHold is 2, the first end lowers it to 1 and
    // does nothing, and the second reaches 0 and refreshes once. Without a change in between there
    // is no refresh at all.
    if (starting)
    {
        ++refreshHold;
        return;
    }
    if (refreshHold > 0 && --refreshHold == 0 && refreshPending)
    {
        refreshPending = false;
        refreshLayers();
    }
}

// ---- stacking ---------------------------------------------------------------------------------------

void EnvelopeEditorCS::restackLayers()
{
    {
        const juce::ScopedLock sl (layerLock);
        // The map sorts visible layers by ascending display order. Of two layers with equal order
        // the later index wins the entry, and the other keeps its place among the children.
        std::map<int, int> order;
        for (int i = 0; i < layers.size(); ++i)
            if (layers.getUnchecked (i)->isVisible())
                order[getDisplayOrder (layers.getUnchecked (i)->controller.envelopeTree.tree)] = i;
        for (const auto& entry : order)
        {
            auto* layer = layers.getUnchecked (entry.second);
            // Removing and adding again puts a layer in front of its siblings, so going up the map
            // leaves the highest order on top. With the orders 0, 2, 1 the layers are added as 0,
            // 2, 1 and layer 1 ends up active.
            removeChildComponent (layer);
            addChildComponent (layer);
        }
        // With no visible layer the active index stays as it was.
        if (! order.empty())
        {
            activeLayer = order.rbegin()->second;
            for (int i = 0; i < layers.size(); ++i)
                markActive (i);
        }
    }
    // Adding the layers again put them above the selection frame, so the frame is raised once
    // more.
    if (selectionRect != nullptr)
        selectionRect->bringToFront();
    dropBackgroundCache();
    if (onActiveLayerChanged)
        onActiveLayerChanged();
}

void EnvelopeEditorCS::markActive (int index)
{
    // The caller holds layerLock and passes a valid index. A layer is repainted only if its state
    // really changes.
    auto* layer = layers.getUnchecked (index);
    const bool a = index == activeLayer;
    if (layer->active != a)
    {
        layer->active = a;
        layer->repaint();
    }
}

void EnvelopeEditorCS::setDisplayOrder (int index, bool toFront)
{
    bool activeChanged = false;
    {
        const juce::ScopedLock sl (layerLock);
        if (index < 0 || index >= layers.size())
            return;
        // Unlike in restackLayers(), hidden layers count here too, so the new order lies beyond
        // that of every layer.
        std::map<int, int> order;
        for (int i = 0; i < layers.size(); ++i)
            order[getDisplayOrder (layers.getUnchecked (i)->controller.envelopeTree.tree)] = i;
        auto* layer = layers.getUnchecked (index);
        if (toFront)
        {
            // A layer alone on top stays where it is: nothing is written.
            const int top = order.rbegin()->first;
            int onTop = 0;
            for (auto* l : layers)
                onTop += getDisplayOrder (l->controller.envelopeTree.tree) == top ? 1 : 0;
            const auto& own = layer->controller.envelopeTree.tree;
            // Writes when the top order is shared, when the layer is not on top, or when its order
            // is only the default and not stored. With the orders 0, 3, 3 a press on layer 1 finds
            // two on top and writes 4; a second press writes nothing and so leaves no undo step.
            if (onTop != 1 || getDisplayOrder (own) != top || ! own.hasProperty (ids::displayorder))
                layer->controller.setDisplayOrder (top + 1);
            // Passing false leaves the keyboard focus where it is.
            layer->toFront (false);
            if (index != activeLayer)
            {
                activeLayer = index;
                activeChanged = true;
            }
        }
        else
        {
            const int oldOrder = getDisplayOrder (layer->controller.envelopeTree.tree);
            // One below the lowest order in use. With the orders 0, 1, 2 and layer 2 active, layer
            // 2 gets -1 and the map becomes -1, 0, 1, so layer 1 turns active.
            const int newOrder = order.begin()->first - 1;
            layer->controller.setDisplayOrder (newOrder);
            layer->toBack();
            if (index == activeLayer)
            {
                // The old entry is removed only if it stands for this layer; with shared orders it
                // may stand for another one, which must stay a candidate.
                if (order.count (oldOrder) != 0 && order[oldOrder] == index)
                    order.erase (oldOrder);
                order[newOrder] = index;
                activeLayer = order.rbegin()->second;
                activeChanged = true;
            }
        }
        for (int i = 0; i < layers.size(); ++i)
        {
            // The active layer is always shown, even with a single point. A single-point envelope
            // that is no longer active disappears again.
            auto* l = layers.getUnchecked (i);
            markActive (i);
            if (i == activeLayer)
                l->setVisible (true);
            else if (pointCountOf (l->controller.envelopeTree.tree) == 1)
                l->setVisible (false);
        }
    }
    // The value scale in the grid is the active layer's, so the background is rebuilt when that
    // layer changes.
    if (activeChanged)
    {
        dropBackgroundCache();
        updateEnvelopeLength();
    }
    if (selectionRect != nullptr)
        selectionRect->bringToFront();
    if (onActiveLayerChanged)
        onActiveLayerChanged();
}

void EnvelopeEditorCS::setEnvelopeVisible (const juce::Identifier& id, bool visible)
{
    {
        const juce::ScopedLock sl (layerLock);
        for (auto* layer : layers)
        {
            const auto& tree = layer->controller.envelopeTree.tree;
            if (! tree.hasType (id))
                continue;
            // Asking for visibility does not override the single-point rule: such an envelope
            // stays hidden here.
            if (visible)
                layer->setVisible (pointCountOf (tree) != 1);
            else
            {
                // The selection must go along with the layer, because the handler's moveSelection
                // goes through hidden layers too and would move points nobody can see.
                layer->controller.deselectAllExcept (-1);
                layer->setVisible (false);
            }
            break;
        }
    }
    // The frame is taken anew, as points of the hidden layer may have been part of it.
    selectionRect->setSelectionRect (getSelectionBounds(), false);
}

CSplineHandlesControl* EnvelopeEditorCS::getVisibleActiveLayer()
{
    const juce::ScopedLock sl (layerLock);
    // The array returns a null pointer for an index out of range, so an editor without layers is
    // covered by the test below.
    auto* layer = layers[activeLayer];
    return layer != nullptr && layer->isVisible() ? layer : nullptr;
}

// ---- visible range -----------------------------------------------------------------------------------

void EnvelopeEditorCS::attachVisibleRangeVT (const juce::ValueTree& rangeTree)
{
    auto* editor = getPluginEditor();
    visibleRange.setTree (rangeTree, editor != nullptr ? editor->getUndoManager() : nullptr);
    // Only changes of the range node itself count. This callback is how scrolling and zooming
    // reach the axis, since both only write the tree.
    visibleRange.onPropertyChanged = [this] (juce::ValueTree& node, juce::Identifier) {
        if (node == visibleRange.tree)
            applyVisibleRange();
    };
    applyVisibleRange();
}

juce::Range<float> EnvelopeEditorCS::readVisibleRange (const juce::ValueTree& rangeTree)
{
    // The stored range may come from any host state: it is read finite, within 0..100 s and with
    // a span that single precision can still tell apart from 0.
    const double storedMin = rangeTree.getProperty (ids::min, 0.0);
    const double storedMax = rangeTree.getProperty (ids::max, 1000.0);
    const float limit = (float) maxVisibleTimeMs;
    float lo = std::isfinite (storedMin) ? juce::jlimit (0.0f, limit, (float) storedMin) : 0.0f;
    float hi = std::isfinite (storedMax) ? juce::jlimit (0.0f, limit, (float) storedMax) : lo + 1000.0f;
    // A maximum below the minimum is raised to it, giving an empty span that the next step widens:
    // a stored 200..100 becomes 200..200 and then 200..200.01.
    hi = std::min (std::max (hi, lo), limit);
    if (! (hi - lo > 0.0f))
    {
        // At the upper limit there is no room above, so the start moves down instead. Floats near
        // 100000 lie about 0.008 apart, so a span of 0.01 still survives there.
        if (lo + 0.01f <= limit)
            hi = lo + 0.01f;
        else
        {
            hi = limit;
            lo = limit - 0.01f;
        }
    }
    return { lo, hi };
}

void EnvelopeEditorCS::applyVisibleRange()
{
    const auto range = readVisibleRange (visibleRange.tree);
    timeAxis.valueStart = range.getStart();
    timeAxis.valueEnd = range.getEnd();
    timeAxis.updateScale();
    dropBackgroundCache();
    {
        const juce::ScopedLock sl (layerLock);
        // The curves are marked as outdated because their pixel positions depend on the axis.
        for (auto* layer : layers)
            layer->curveDirty = true;
    }
    updateTimeGrid();
    previewDirty = true;
    repaint();
}

bool EnvelopeEditorCS::autoScroll (int x, int, int border, int)
{
    // Inside the two borders nothing scrolls. Outside, the range moves by a twentieth of its span
    // per call: 200..1200 becomes 250..1250 at the right and 150..1150 at the left.
    if (x >= border && x <= getWidth() - border)
        return false;
    const float lo = (float) timeAxis.valueStart, hi = (float) timeAxis.valueEnd;
    const float span = hi - lo;
    const float step = 0.05f * span;
    float newLo, newHi;
    if (x < border)
    {
        // The start is held at 0 and the end follows from it, so scrolling to the left keeps the
        // span and does not zoom.
        newLo = std::max (lo - step, 0.0f);
        newHi = newLo + span;
    }
    else
    {
        const float limit = (float) maxVisibleTimeMs;
        newHi = std::min (hi + step, limit);
        // Here the end is held at the limit and the start follows. If the end cannot move any
        // further, nothing is written and false is returned.
        newLo = std::max (newHi - span, 0.0f);
        if (newHi == hi)
            return false;
    }
    visibleRange[ids::min] = (double) newLo;
    visibleRange[ids::max] = (double) newHi;
    return true;
}

void EnvelopeEditorCS::zoomToFit()
{
    double latest = 0.0;
    {
        const juce::ScopedLock sl (layerLock);
        // All layers count here, hidden ones included.
        for (auto* layer : layers)
            latest = std::max (latest, lastPointTime (layer->controller));
    }
    visibleRange[ids::min] = 0.0;
    // Leaves a tenth of free room after the last point: a last point at 2000 ms gives 0..2200.
    // Empty or very short envelopes still show 50 ms.
    visibleRange[ids::max] = std::max (1.1 * latest, 50.0);
}

// ---- grid ---------------------------------------------------------------------------------------------

bool EnvelopeEditorCS::isSnapping() const
{
    // Snapping needs both the switch and a time base of exactly 1. As long as no time base
    // property is known, it is off.
    return static_cast<bool> (paramsTree.getProperty (ids::snapgrid, false))
        && timeBaseProperty.isValid() && toIntSaturated (paramsTree.getProperty (timeBaseProperty, 0)) == 1;
}

double EnvelopeEditorCS::getTimeGridStep() const
{
    const int index = juce::jlimit (0, 8, toIntSaturated (paramsTree.getProperty (ids::timegrid, 0)));
    // The grid step is a fraction of 500 ms: index 3 divides by 4 and gives 125 ms.
    return (double) (500.0f / (float) gridDivisions[index]);
}

void EnvelopeEditorCS::updateTimeGrid()
{
    // The scrollable length is half as much again as the last point's time and at least 1000 ms: a
    // last point at 1200 ms gives 1800. The volume envelope counts even while its layer is hidden;
    // the other envelopes count only when visible.
    double length = std::max (1.5 * lastPointTime (referenceEnvelope), 1000.0);
    const bool snapping = isSnapping();
    const double step = getTimeGridStep();
    {
        const juce::ScopedLock sl (layerLock);
        for (auto* layer : layers)
        {
            layer->updateHandles();
            // Compared first, so that a layer is repainted only when its snapping or step has
            // changed.
            if (layer->snapEnabled != snapping || layer->timeGridStep != step)
            {
                layer->snapEnabled = snapping;
                layer->timeGridStep = step;
                layer->repaint();
            }
            if (layer->isVisible())
                length = std::max (length, 1.5 * lastPointTime (layer->controller));
        }
    }
    // The range's end as the axis shows it: the stored one may be anything a host state held.
    const double extent = std::max (timeAxis.valueEnd, length);
    if (extent != timeExtent)
    {
        // Stored before the message goes out: the message can lead back here through
        // applyVisibleRange(), and that second pass then finds the same extent and stops.
        timeExtent = extent;
        if (visibleRange.tree.isValid())
            visibleRange.tree.sendPropertyChangeMessage (ids::min);
    }
    // Handles and axis may have moved, so the selection frame is set again at the end.
    if (selectionRect != nullptr)
        selectionRect->setSelectionRect (getSelectionBounds(), lassoActive);
}

juce::Point<double> EnvelopeEditorCS::snapPosition (juce::Point<double> p)
{
    const juce::ScopedLock sl (layerLock);
    if (layers.isEmpty())
        return p;
    // updateTimeGrid() gives the same step to every layer, so the first one can stand for all.
    // With a step of 125 a time of 300 is 2.4 steps and becomes 250; the value is left as it is.
    const double step = layers.getUnchecked (0)->timeGridStep;
    if (isSnapping() && step > 0.0)
        p.x = std::round (p.x / step) * step;
    return p;
}

// ---- refresh ------------------------------------------------------------------------------------------

void EnvelopeEditorCS::updateEnvelopeLength()
{
    // The preview is marked dirty as well, so the next paint renders the underlay again.
    refreshLayers();
    previewDirty = true;
}

void EnvelopeEditorCS::refreshLayers()
{
    updateTimeGrid();
    // All layers get the volume envelope's last point as their end time, whichever envelope they
    // show.
    const double length = lastPointTime (referenceEnvelope);
    {
        const juce::ScopedLock sl (layerLock);
        for (auto* layer : layers)
            if (layer->endTime != length)
            {
                layer->endTime = length;
                layer->repaint();
            }
    }
    repaint();
}

void EnvelopeEditorCS::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    const bool pointChange = tree.hasType (ids::point)
                          && (property == ids::timems || property == ids::target || property == ids::selected || property == ids::weight);
    // An offset counts only on a direct child of the envelopes node. Other properties, such as the
    // display order written while stacking, cause no refresh here.
    const bool offsetChange = property == ids::offset && tree.getParent().hasType (envelopesType);
    if (! pointChange && ! offsetChange)
        return;
    // During a bulk edit the change is only noted; bulkEdit() makes up for it with one refresh at
    // the end.
    if (refreshHold > 0)
    {
        refreshPending = true;
        return;
    }
    refreshLayers();
}

void EnvelopeEditorCS::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    // Added points are not held back by refreshHold: handles and grid follow at once, as they do
    // for removed and reordered ones.
    updateTimeGrid();
    repaint();
}

void EnvelopeEditorCS::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    valueTreeChildAdded (parent, child);
}

void EnvelopeEditorCS::valueTreeChildOrderChanged (juce::ValueTree&, int, int)
{
    updateTimeGrid();
    repaint();
}

// ---- selection -----------------------------------------------------------------------------------------

juce::Rectangle<double> EnvelopeEditorCS::getSelectionBounds()
{
    const juce::ScopedLock sl (layerLock);
    // While a curve segment is being dragged there is no selection frame. A drag that is still
    // pending does not count yet.
    for (auto* layer : layers)
        if (layer->pressedSegment >= 0 && ! layer->segmentDragPending)
            return {};
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (auto* layer : layers)
    {
        juce::Rectangle<double> r;
        if (! layer->isVisible() || ! layer->controller.getSelectionBounds (r))
            continue;
        // The first rectangle found is taken over as it is, so the zeros at the start do not
        // stretch the union to the origin.
        x0 = any ? std::min (x0, r.getX()) : r.getX();
        y0 = any ? std::min (y0, r.getY()) : r.getY();
        x1 = any ? std::max (x1, r.getRight()) : r.getRight();
        y1 = any ? std::max (y1, r.getBottom()) : r.getBottom();
        any = true;
    }
    return any ? juce::Rectangle<double> (x0, y0, x1 - x0, y1 - y0) : juce::Rectangle<double>();
}

void EnvelopeEditorCS::selectAll()
{
    const juce::ScopedLock sl (layerLock);
    for (auto* layer : layers)
        if (layer->isVisible())
            for (int i = 0; i < layer->controller.getNumPoints(); ++i)
                layer->controller.setPointSelected (i, true);
}

void EnvelopeEditorCS::deselectAll()
{
    const juce::ScopedLock sl (layerLock);
    // Index -1 matches no point, so none stays selected. Unlike selectAll(), this also reaches
    // hidden layers.
    for (auto* layer : layers)
        layer->controller.deselectAllExcept (-1);
}

void EnvelopeEditorCS::repeatSelection()
{
    // Every layer receives the bounds of the whole selection and not just of its own part, so the
    // layers repeat against a common frame.
    const auto bounds = getSelectionBounds();
    const juce::ScopedLock sl (layerLock);
    for (auto* layer : layers)
        if (layer->isVisible() && layer->controller.getNumSelectedPoints() > 0)
            layer->repeatSelection (bounds);
}

void EnvelopeEditorCS::removeSelectedPoints()
{
    const juce::ScopedLock sl (layerLock);
    for (auto* layer : layers)
        if (layer->isVisible())
            layer->controller.removeSelectedPoints();
}

void EnvelopeEditorCS::snapSelectedToGrid()
{
    const juce::ScopedLock sl (layerLock);
    for (auto* layer : layers)
        if (layer->isVisible())
            layer->snapSelectedToGrid();
}

int EnvelopeEditorCS::addPointAtPixel (juce::Point<float> pixel, float weight, bool snap)
{
    const juce::ScopedLock sl (layerLock);
    // This call takes layerLock a second time on the same thread, which works because
    // juce::CriticalSection can be entered again by its owner.
    auto* layer = getVisibleActiveLayer();
    if (layer == nullptr)
        return -1;
    juce::Point<double> v = toValues (pixel);
    if (snap && isSnapping())
        layer->snapPoint (v);
    // Clamped after snapping, so that the time handed to the controller is not negative in either
    // case.
    v.x = std::max (v.x, 0.0);
    const int i = layer->controller.addPoint (v.x, (float) v.y, weight);
    layer->controller.normalisePoints();
    // The caller looks up the new handle by the returned index right away, so the handles must
    // match the points before this returns.
    if (layer->pointHandles.size() != layer->controller.getNumPoints())
        layer->updateHandles();
    return i;
}

// ---- mouse and keys -------------------------------------------------------------------------------------

void EnvelopeEditorCS::mouseDown (const juce::MouseEvent& e)
{
    heldHandle = nullptr;
    grabKeyboardFocus();
    if (! e.mods.isShiftDown())
    {
        {
            // Without Shift a press on the empty area starts a fresh selection. Only in this case
            // does a double-click add a point.
            const juce::ScopedLock sl (layerLock);
            for (auto* layer : layers)
                layer->controller.deselectAllExcept (-1);
        }
        updateTimeGrid();
        if (e.getNumberOfClicks() == 2)
        {
            const int i = addPointAtPixel (e.position, 2.0f, true);
            // The lookup gives a null pointer for index -1, which is returned when there was no
            // layer to add to.
            if (auto* layer = getVisibleActiveLayer())
                if (auto* h = layer->pointHandles[i])
                {
                    // The new point takes over the running gesture: it gets this press now, and
                    // the later drag and release through heldHandle, so it can be placed without
                    // letting go.
                    heldHandle = h;
                    h->mouseDown (e.getEventRelativeTo (h));
                }
        }
    }
    {
        // The rubber band selects against the selection as it is now: cleared above, or kept and
        // added to while Shift is held.
        const juce::ScopedLock sl (layerLock);
        for (auto* layer : layers)
            layer->treeAtPress = layer->controller.envelopeTree.tree.createCopy();
    }
    // The anchor is kept in axis values and not in pixels, so it stays at its time when the
    // display scrolls during the drag.
    lassoStart = toValues (e.position);
}

void EnvelopeEditorCS::mouseDrag (const juce::MouseEvent& e)
{
    if (heldHandle != nullptr)
    {
        heldHandle->mouseDrag (e.getEventRelativeTo (heldHandle));
        return;
    }
    // Moves of up to 2 pixels still count as a click and draw no rubber band.
    if (juce::roundToInt (e.getDistanceFromDragStart()) > 2)
    {
        // A press in the lowest 16 pixels, along the time labels, selects by time only.
        lassoFullHeight = juce::roundToInt (e.mouseDownPosition.y) > getHeight() - 16;
        lassoActive = true;
        repaint();
        lassoEnd = toValues (e.position);
        auto region = juce::Rectangle<double> (lassoStart, lassoEnd);
        // This spans the values from -1 to 3, which covers the whole scale of 0..1.
        if (lassoFullHeight)
            region = region.withY (-1.0).withHeight (4.0);
        const juce::ScopedLock sl (layerLock);
        for (auto* layer : layers)
            if (layer->isVisible())
                layer->selectInRect (region);
    }
    // Called with the pointer's position on every drag, so the range moves on while the pointer is
    // within 16 pixels of the left or right edge or beyond it.
    autoScroll (e.getPosition().x, e.getPosition().y, 16, 10);
}

void EnvelopeEditorCS::mouseUp (const juce::MouseEvent& e)
{
    if (heldHandle != nullptr)
    {
        auto* h = heldHandle;
        // Cleared before the release is passed on, so the handle is no longer held whatever its
        // mouseUp() brings about.
        heldHandle = nullptr;
        h->mouseUp (e.getEventRelativeTo (h));
        return;
    }
    // The menu opens from a square of 2 by 2 pixels around the pointer.
    if (e.mods.isRightButtonDown())
        contextMenu (this, { e.getPosition().x - 1, e.getPosition().y - 1, 2, 2 }, e);
    if (lassoActive)
    {
        lassoActive = false;
        updateTimeGrid();
        repaint();
    }
}

bool EnvelopeEditorCS::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    // Letters are compared in upper case, so the shortcuts below do not depend on how the platform
    // reports the key.
    const int upper = (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
    const bool plain = ! mods.isShiftDown() && ! mods.isCommandDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
    // Ctrl is not tested, because JUCE's command modifier is the Ctrl key on Windows and Linux and
    // a test would rule out the shortcut there.
    const bool onlyCommand = mods.isCommandDown() && ! mods.isShiftDown() && ! mods.isAltDown();

    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && plain)
    {
        // With a modifier the key belongs to the host (its own shortcuts).
        removeSelectedPoints();
        return true;
    }
    if (upper == 'A' && onlyCommand)
    {
        selectAll();
        return true;
    }
    if (upper == 'D' && onlyCommand)
    {
        deselectAll();
        return true;
    }
    if (key == juce::KeyPress ('m') || key == juce::KeyPress ('M'))
    {
        zoomToFit();
        return true;
    }
    if (key == juce::KeyPress ('r') || key == juce::KeyPress ('R'))
    {
        repeatSelection();
        return false;
    }
    if (key == juce::KeyPress ('q') || key == juce::KeyPress ('Q'))
    {
        snapSelectedToGrid();
        return false;
    }
    return false;
}

// ---- layout and painting ----------------------------------------------------------------------------------

void EnvelopeEditorCS::resized()
{
    timeAxis.pixelStart = 4.0f;
    timeAxis.pixelEnd = (float) getWidth() - 4.0f;
    // Start and end are swapped against the time axis because pixels count downwards: at a height
    // of 200, value 0 lies at 196, 0.5 at 100 and 1 at 4.
    valueAxis.pixelStart = (float) getHeight() - 4.0f;
    valueAxis.pixelEnd = 4.0f;
    timeAxis.updateScale();
    valueAxis.updateScale();
    {
        const juce::ScopedLock sl (layerLock);
        for (auto* layer : layers)
            layer->setBounds (getLocalBounds());
    }
    // Runs after both axes are rescaled, since it updates the handles.
    updateTimeGrid();
    if (timeGuide != nullptr)
    {
        auto& m = *timeGuide->marker;
        m.setBounds (m.getX(), getHeight() - 13, 28, 13);
        m.pixelOffset = { 13.0f, 0.0f };
        m.repaint();
    }
    if (valueGuide != nullptr)
    {
        auto& m = *valueGuide->marker;
        m.setBounds (getWidth() - m.getWidth(), m.getY(), 20, 12);
    }
}

void EnvelopeEditorCS::updateMouseGuides()
{
    for (auto* guide : { timeGuide.get(), valueGuide.get() })
        if (guide != nullptr)
        {
            guide->refresh();
            // refresh() comes first; the marker is then touched only if the guide has something
            // pending.
            if (guide->pending)
                guide->applyToMarker();
        }
}

float EnvelopeEditorCS::backgroundBrightness (juce::Colour c) noexcept
{
    // The factors include the division by 255 squared, so black gives 0 and white 1, with green
    // weighing most. For greys it is the level divided by 255: 127 gives 0.498 and counts as dark
    // in triggerPreviewRender(), 128 gives 0.502 and does not.
    const float r = (float) c.getRed(), gr = (float) c.getGreen(), b = (float) c.getBlue();
    return std::sqrt (3.7062673e-6f * r * r + 1.0626683e-5f * gr * gr + 1.0457518e-6f * b * b);
}

float EnvelopeEditorCS::previewScaleFor (float physicalScale) noexcept
{
    // A context without a sensible scale renders at 1.
    return std::isfinite (physicalScale) ? juce::jlimit (0.5f, 3.0f, physicalScale) : 1.0f;
}

void EnvelopeEditorCS::paint (juce::Graphics& g)
{
    if (underlay != nullptr)
        underlay->prepare();
    // Rendered when something marked it dirty, and when the screen's pixel scale changed since
    // (the editor moved to another screen or the window was zoomed), so that it stays sharp.
    const juce::Image* image = underlay != nullptr ? underlay->getImage() : nullptr;
    const bool scaleChanged = image != nullptr
                           && previewScaleFor (g.getInternalContext().getPhysicalPixelScaleFactor()) != renderedScale;
    if (previewDirty || scaleChanged)
    {
        // Cleared before rendering, so a mark set while the render runs is kept for the next
        // paint. The image is fetched again afterwards, since the old pointer may no longer be the
        // current one.
        previewDirty = false;
        triggerPreviewRender (g);
        image = underlay != nullptr ? underlay->getImage() : nullptr;
    }
    if (image != nullptr)
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImage (*image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }
    else
        g.fillAll (getColour ("dispbackground")); // nothing rendered yet (the component is opaque)
    // Drawn over the image but still below grid and ruler.
    if (underlay != nullptr)
        underlay->paintOver (g, *this);
    // The display's own background is transparent here: it adds the grid and the ruler over the
    // underlay.
    paintBackground (g);
}

void EnvelopeEditorCS::triggerPreviewRender (juce::Graphics& g)
{
    if (underlay == nullptr)
        return;
    const float scale = previewScaleFor (g.getInternalContext().getPhysicalPixelScaleFactor());
    const bool dark = backgroundBrightness (getColour ("dispbackground")) < 0.5f;
    underlay->render (*this, scale, dark);
    // Stores the limited scale, the same figure paint() compares with. Storing the raw one would
    // make a screen scale of 4 differ from 3 in every paint and render each time.
    renderedScale = scale;
}

void EnvelopeEditorCS::paintGrid (juce::Graphics& g)
{
    labelWidth = 16.0f;
    // Filled again at the end of this method if the range has a unit. paintUnitOverLayers() relies
    // on it later in the same paint.
    unitLabel.reset();
    // The value scale is the active layer's while that layer is shown: a tab without a visible
    // envelope (dynamics; effects with every effect off) has none.
    const ParameterRange* range = nullptr;
    {
        const juce::ScopedLock sl (layerLock);
        if (auto* layer = layers[activeLayer]; layer != nullptr && layer->isVisible())
            range = layer->valueRange;
    }
    // The read-out changes only when the range does, as repainting its marker on every paint would
    // ask for the next one.
    if (valueGuide != nullptr && valueGuide->marker->readoutRange != range)
    {
        valueGuide->marker->readoutRange = range;
        valueGuide->marker->updateBounds(); // its width follows the text
        valueGuide->marker->repaint();
    }
    if (valueGuide != nullptr && valueGuide->enabled != (range != nullptr))
    {
        // Without a value scale the value read-out has nothing to show.
        valueGuide->enabled = range != nullptr;
        if (! valueGuide->enabled)
            valueGuide->marker->setVisible (false);
        else
            valueGuide->pending = true;
    }
    // The time grid painters draw in the display's grid colour: it follows the scheme as it is
    // now, so that a scheme chosen while the editor is open reaches the time labels too.
    const auto ruler = getColour ("dispruler");
    gridColour = ruler;
    // The labels stand over the tail preview, the reflections and the curves: a backing of the
    // display's background keeps them legible in any scheme.
    labelBackingColour = getColour ("dispbackground").withMultipliedAlpha (0.75f);
    if (range != nullptr)
    {
        for (const auto& snap : range->snapValues)
        {
            if (snap.kind == 2 || snap.value == range->getMaxValue())
                continue;
            // The line's position is the normalised value, while its text comes from the plain
            // one.
            drawGridLine (g, valueAxis, range->convertTo0to1 (snap.value), range->getDisplayText (snap.value), 16.0f, GridStyle::tickRight,
                          ruler);
        }
    }
    // Labels from this index on belong to the time axis; the value labels before it are not moved.
    const size_t firstTimeLabel = gridLabels.size();
    if (tempoMode)
    {
        // The same clamped index as in getTimeGridStep(), so the grid drawn and the grid snapped
        // to use the same division.
        const int index = juce::jlimit (0, 8, toIntSaturated (paramsTree.getProperty (ids::timegrid, 0)));
        collectGridLines (g, timeAxis, (float) gridDivisions[index], isSnapping());
    }
    else
        chooseGridStep (g, timeAxis);
    raiseTimeLabelsOverPoints (firstTimeLabel);
    if (range != nullptr)
    {
        const auto unit = range->getUnit (0.0);
        if (unit.isNotEmpty())
        {
            const int w = std::min (getWidth(), 20), h = std::min (getHeight(), 12);
            // At a width of 100 the box runs from 82 to 98, which keeps it 2 pixels away from the
            // right and the top edge.
            unitLabel = GridLabel { juce::Rectangle<float> ((float) (getWidth() - w + 2), 2.0f, (float) std::max (w - 4, 0),
                                                            (float) std::max (h - 4, 0)),
                                    unit, juce::Justification::right, ruler };
            addGridLabel (*unitLabel);
        }
    }
}

void EnvelopeEditorCS::raiseTimeLabelsOverPoints (size_t firstLabel)
{
    std::vector<juce::Rectangle<float>> glyphs;
    {
        // The lock covers only the collecting; the labels are then moved using the copied
        // rectangles.
        const juce::ScopedLock sl (layerLock);
        for (auto* layer : layers)
            if (layer->isVisible())
                for (auto* handle : layer->pointHandles)
                    if (handle->isVisible())
                        glyphs.push_back (handle->getGlyphArea());
    }
    if (glyphs.empty())
        return;
    // A time label covered by a point (the points of time 0, the last point at its time) moves up
    // its tick line until it is clear of every point, as long as it stays on the display.
    const auto font = getSmallFont();
    for (size_t i = firstLabel; i < gridLabels.size(); ++i)
    {
        auto& label = gridLabels[i];
        // Tested with the width of the text itself, because the label's area may be wider and
        // would report points that the text does not touch.
        auto text = label.area.withWidth (juce::GlyphArrangement::getStringWidth (font, label.text) + 1.0f);
        // Each move goes upwards and clears at least one point for good, so one pass per point and
        // a last one to confirm are enough.
        for (size_t moves = 0; moves <= glyphs.size(); ++moves)
        {
            float top = text.getY();
            for (const auto& glyph : glyphs)
                if (glyph.intersects (text))
                    top = std::min (top, glyph.getY() - text.getHeight());
            // Stops when nothing is in the way. If the next move would leave the display, the
            // label stays at the last place it reached.
            if (top == text.getY() || top < 0.0f)
                break;
            text.setY (top);
        }
        label.area.setY (text.getY());
    }
}

void EnvelopeEditorCS::paintOverChildren (juce::Graphics& g)
{
    if (lassoActive)
    {
        // Both corners are converted from values at every paint, so the band follows the axis when
        // the display scrolls under it.
        const juce::Point<float> a (timeAxis.valueToPixel (lassoStart.x), valueAxis.valueToPixel (lassoStart.y));
        const juce::Point<float> b (timeAxis.valueToPixel (lassoEnd.x), valueAxis.valueToPixel (lassoEnd.y));
        auto r = juce::Rectangle<float> (a, b);
        // Reaches 5 pixels past the top and bottom, so only the left and right sides of the frame
        // are visible.
        if (lassoFullHeight)
            r = r.withY (-5.0f).withHeight ((float) getHeight() + 10.0f);
        g.setColour (getColour ("displaydragrect"));
        g.fillRect (r);
        g.setColour (getColour ("displaydragrectframe"));
        g.drawRect (r, 0.75f);
    }
    else if (selectionRect != nullptr)
        selectionRect->paint (g);
    // Comes last, so that neither layers nor rubber band cover the unit.
    paintUnitOverLayers (g);
}

void EnvelopeEditorCS::paintUnitOverLayers (juce::Graphics& g)
{
    if (! unitLabel)
        return;
    // The text as the grid painter right-justifies it in its box (growing out to the left when
    // wider), with one pixel of backing around it.
    const auto font = getSmallFont();
    const float textWidth = juce::GlyphArrangement::getStringWidth (font, unitLabel->text);
    const auto& box = unitLabel->area;
    // The right edge is fixed: in a box from 82 to 98 a text 24 pixels wide gets the area from 73
    // to 98, while a text 8 pixels wide keeps the box.
    const auto text = juce::Rectangle<float> (box.getRight() - std::max (textWidth + 1.0f, box.getWidth()), box.getY(),
                                              std::max (textWidth + 1.0f, box.getWidth()), box.getHeight());
    // The backing follows the text and not the box: for a width of 8 it covers 88 to 99, including
    // the extra pixel on each side.
    const auto backing = juce::Rectangle<float> (text.getRight() - textWidth - 1.0f, box.getY(), textWidth + 1.0f, box.getHeight())
                             .expanded (1.0f);
    g.setColour (getColour ("dispbackground").withMultipliedAlpha (0.85f));
    g.fillRoundedRectangle (backing, 1.5f);
    g.setColour (unitLabel->colour);
    g.setFont (font);
    g.drawText (unitLabel->text, text, juce::Justification (unitLabel->justification), false);
}
} // namespace kesh
