// The envelope editor's context menu and the commands only it offers: adding a point of a chosen
// curve type at the click, the curve-type popup for the selected points, and the editing actions
// that also have keys.
#include "kesh/gui/EnvelopeEditor.h"

#include "kesh/core/Identifiers.h"
#include "kesh/core/ParameterRange.h"
#include "kesh/core/StandardRanges.h"
#include "kesh/core/StateValues.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/PluginEditor.h"
#include "platform/kesh_platform.h"

namespace kesh
{
namespace
{
// The index is the weight itself: the menu items and the weight popup both send it on as a float,
// so "tight" means 1.0. Reordering the names would change what each choice sets, and the loops
// over them count to a literal 3.
const char* const curveTypeNames[] = { "smooth", "tight", "break" };

/** The shortcut text of the command modifier with a key, as the undo buttons' tooltips show it. */
juce::String commandShortcut (const char* key) { return platform::getCommandKeyName() + "-" + key; }
} // namespace

// ---- menu ---------------------------------------------------------------------------------------------

std::vector<juce::ValueTree> EnvelopeEditorCS::collectSelectedPoints()
{
    // A ValueTree is a handle to a shared node, so the returned copies still write to the real
    // points.
    std::vector<juce::ValueTree> points;
    const juce::ScopedLock sl (layerLock);
    for (auto* layer : layers)
    {
        // Points selected in a hidden layer are left out, so they affect neither the ticked type
        // nor the weight change.
        if (! layer->isVisible())
            continue;
        for (const auto& child : layer->controller.pointsTree.tree)
            if (child.hasType (ids::point) && static_cast<bool> (child.getProperty (ids::selected)))
                points.push_back (child);
    }
    return points;
}

// Returns the value only if all points agree on it. Weights 0, 0 and 2 with a fallback of -1 give
// -1, as does an empty list.
juce::var EnvelopeEditorCS::getCommonSelectedValue (const std::vector<juce::ValueTree>& points, const juce::Identifier& property,
                                                    const juce::var& fallback)
{
    if (points.empty())
        return fallback;
    const juce::var result = points.front().getProperty (property);
    for (const auto& p : points)
        if (p.getProperty (property) != result)
            return fallback;
    return result;
}

// The component decides the first section: the editor itself or a layer offers adding a point,
// while anything else gets the weight popup. area is both input and output, and contextMenu reads
// it afterwards in this editor's coordinates.
juce::PopupMenu EnvelopeEditorCS::buildContextMenu (juce::Component* component, juce::Rectangle<int>& area, const juce::MouseEvent& e)
{
    auto* layerComponent = dynamic_cast<CSplineHandlesControl*> (component);
    if (layerComponent != nullptr)
        area = { e.x, e.y, 1, 1 };

    const auto selected = collectSelectedPoints();
    // The fallback of -1 equals none of the types 0 to 2, so no type matches when nothing is
    // selected or the weights differ.
    const float w = (float) static_cast<double> (getCommonSelectedValue (selected, ids::weight, -1.0));
    // The menu is shown asynchronously, so its callbacks may run after the editor is deleted. The
    // SafePointer then reads as null.
    juce::Component::SafePointer<EnvelopeEditorCS> self (this);
    juce::PopupMenu menu;

    if (component == this || layerComponent != nullptr)
    {
        juce::Point<float> click = e.getEventRelativeTo (this).position;
        if (layerComponent != nullptr)
        {
            // The lock covers both the lookup of the active layer and the read of its position.
            // Without an active layer, the event position stays in use.
            const juce::ScopedLock sl (layerLock);
            if (auto* active = layers[activeLayer])
                click = active->hoverPosition;
        }
        menu.addSectionHeader ("Add Control Point");
        for (int type = 0; type < 3; ++type)
            addMenuItem (
                menu, curveTypeNames[type],
                [self, click, type] {
                    if (self != nullptr)
                        self->addPointAtPixel (click, (float) type, false);
                },
                w == (float) type);
    }
    else
    {
        menu.addSectionHeader ("Control Point Weight");
        auto item = std::make_unique<PopupMenuControlPointWeight> (getPluginEditor(), &pr::pointWeight, w);
        // The callback keeps its own list of the points selected when the menu was built, so a
        // later change of selection does not redirect the weight.
        item->onWeightChosen = [self, selected] (float weight) {
            if (self != nullptr)
                self->setSelectedPointsWeight (selected, weight);
        };
        // The menu takes ownership of the popup. The ID must not be 0, which JUCE reserves for a
        // menu dismissed without a choice.
        menu.addCustomItem (1, std::move (item), nullptr, "Control Point Weight");
    }

    // An item action that runs only while the editor still exists (it runs after the menu closed).
    const auto onEditor = [self] (void (EnvelopeEditorCS::*command)()) {
        return [self, command] {
            if (self != nullptr)
                (self.getComponent()->*command)();
        };
    };
    menu.addSectionHeader ("Actions");
    addMenuItem (menu, "select all", onEditor (&EnvelopeEditorCS::selectAll), false, commandShortcut ("A"));
    addMenuItem (menu, "deselect", onEditor (&EnvelopeEditorCS::deselectAll), false, commandShortcut ("D"));
    if (! (component == this || layerComponent != nullptr))
        // The interface face has no U+2B60 arrow: the remove key is shown with U+2190.
        addMenuItem (menu, "remove", onEditor (&EnvelopeEditorCS::removeSelectedPoints), false,
                     "del/" + juce::String::charToString ((juce::juce_wchar) 0x2190));
    // A missing property reads as 0, so the quantize item appears only when the time base is
    // explicitly 1.
    if (timeBaseProperty.isValid() && toIntSaturated (paramsTree.getProperty (timeBaseProperty, 0)) == 1)
    {
        const int index = toIntSaturated (paramsTree.getProperty (ids::timegrid, 0));
        addMenuItem (menu, "quantize time to " + pr::timeGrid.getItemText (index), onEditor (&EnvelopeEditorCS::snapSelectedToGrid),
                     false, "Q");
    }
    // The count runs over the visible layers together, so one point in each of two layers is
    // enough.
    if (selected.size() >= 2)
        addMenuItem (menu, "repeat", onEditor (&EnvelopeEditorCS::repeatSelection), false, "R");

    // Only an area still empty is replaced, by the component's bounds in editor coordinates. The 1
    // by 1 area set for a layer click passes through unchanged.
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        area = component != nullptr ? getLocalArea (component, component->getLocalBounds()) : juce::Rectangle<int>();
    return menu;
}

// buildContextMenu has to run before the options are made, because it may rewrite the local copy
// of area that they use.
void EnvelopeEditorCS::contextMenu (juce::Component* component, juce::Rectangle<int> area, const juce::MouseEvent& e)
{
    auto menu = buildContextMenu (component, area, e);
    // withTargetComponent also sets the target area to that component's bounds, so
    // withTargetScreenArea must follow it to have an effect.
    auto options = juce::PopupMenu::Options()
                       .withParentComponent (getPluginEditor())
                       .withTargetComponent (this)
                       .withTargetScreenArea (localAreaToGlobal (area));
    menu.showMenuAsync (options);
}

// Writes one weight to the listed points and then normalises. It runs for each value the popup
// reports, so one open menu can call it many times.
void EnvelopeEditorCS::setSelectedPointsWeight (const std::vector<juce::ValueTree>& points, float weight)
{
    auto* editor = getPluginEditor();
    // With no editor there is no undo manager, and the change is still made but cannot be undone.
    auto* um = editor != nullptr ? editor->getUndoManager() : nullptr;
    for (auto p : points)
    {
        auto parent = p.getParent();
        // The list may be older than the tree: a point removed since then has no parent and is
        // skipped.
        if (! parent.isValid())
            continue;
        // The last child of a parent keeps its weight. With points 0 and 3 of four selected, only
        // point 0 changes.
        if (parent.indexOf (p) != parent.getNumChildren() - 1)
            p.setProperty (ids::weight, (double) weight, um);
    }
    normaliseAllLayers();
}

void EnvelopeEditorCS::normaliseAllLayers()
{
    // Hidden layers are normalised too, unlike in collectSelectedPoints.
    const juce::ScopedLock sl (layerLock);
    for (auto* layer : layers)
        layer->controller.normalisePoints();
}

// ---- weight popup ---------------------------------------------------------------------------------------

PopupMenuControlPointWeight::PopupMenuControlPointWeight (PluginEditor* editor, const ParameterRange* weightRange, float currentWeight)
    : juce::PopupMenu::CustomComponent (false), weightData (juce::Identifier ("dat"), nullptr)
{
    setPluginEditor (editor);
    // As a desktop-wide listener the popup also hears events from other components, so the
    // handlers convert positions to its own coordinates before testing them.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    slider = std::make_unique<kxSlider2VT> ("weight slider");
    slider->isVertical = false;
    slider->wheelInAnyDirection = true;
    addAndMakeVisible (*slider);
    slider->setBounds (0, 15, 120, 20);
    // Stored before the slider is attached, so that the binding finds the current weight.
    weightData[juce::Identifier ("weight")] = currentWeight;
    slider->attachWithParamRange (weightData.tree, "weight", weightRange, nullptr);
    // Registered last, so that construction (and the slider's binding) reports nothing.
    weightData.setPropertyCallback ("weight", [this] (const juce::var& v) {
        if (onWeightChosen)
            onWeightChosen ((float) static_cast<double> (v));
    });
}

PopupMenuControlPointWeight::~PopupMenuControlPointWeight()
{
    // The desktop keeps a plain pointer to the listener, which would dangle if it were not removed
    // here.
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    // Cleared before the slider goes, so that nothing during its teardown can reach
    // onWeightChosen.
    weightData.propertyCallbacks.clear();
    slider.reset();
}

void PopupMenuControlPointWeight::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 164;
    idealHeight = 36;
}

void PopupMenuControlPointWeight::resized() { slider->setBounds (20, 18, getWidth() - 40, 18); }

void PopupMenuControlPointWeight::mouseMove (const juce::MouseEvent& e)
{
    const auto pos = e.getEventRelativeTo (this).getPosition();
    int choice = -1;
    for (int n = 0; n < 3; ++n)
        if (cellBounds (n).contains (pos))
            choice = n;
    if (choice != hoveredChoice)
    {
        hoveredChoice = choice;
        repaint();
    }
}

// JUCE sends drags instead of moves while a button is down. Forwarding them keeps hoveredChoice
// current for mouseUp.
void PopupMenuControlPointWeight::mouseDrag (const juce::MouseEvent& e) { mouseMove (e); }

void PopupMenuControlPointWeight::mouseExit (const juce::MouseEvent&)
{
    if (hoveredChoice != -1)
    {
        hoveredChoice = -1;
        repaint();
    }
}

void PopupMenuControlPointWeight::mouseUp (const juce::MouseEvent& e)
{
    const auto pos = e.getEventRelativeTo (this).getPosition();
    // One release can arrive twice, as the component's own event and through the global listener.
    // The equal event time drops the second.
    if (e.eventTime == lastReleaseTime)
        return;
    lastReleaseTime = e.eventTime;
    // A release on the slider or outside the cells leaves the menu open, so the weight can be
    // adjusted further.
    if (slider->getBounds().contains (pos) || hoveredChoice == -1)
        return;
    if (onWeightChosen)
        onWeightChosen ((float) hoveredChoice);
    // This dismisses the menu, so the weight is reported before it.
    triggerMenuItem();
}

void PopupMenuControlPointWeight::paint (juce::Graphics& g)
{
    const auto text = getColour ("popuptext");
    g.setFont (getLargeFont());
    for (int n = 0; n < 3; ++n)
    {
        const auto cell = cellBounds (n);
        if (n == hoveredChoice)
        {
            g.setColour (getColour ("selectionlist"));
            g.fillRoundedRectangle (cell.toFloat(), 2.0f);
        }
        // Narrowed a little rather than cut where the face runs wider than the cell ("smooth").
        g.setColour (text);
        g.drawFittedText (curveTypeNames[n], cell, juce::Justification::centred, 1, 0.85f);
    }
}
} // namespace kesh
