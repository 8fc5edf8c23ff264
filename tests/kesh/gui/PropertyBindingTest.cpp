// The binding that the bound controls share: a control bound again follows only its new property
// (the old one moves nothing), and a control bound again to no range writes nothing when its
// property changes, for the knob, the drag label, the linear slider and the combo box. (The linear
// slider once kept its old property's callback: it followed the old property, and with no range
// it read through a null range.)
#include "kesh/gui/ComboBoxes.h"
#include "kesh/gui/DragLabel.h"
#include "kesh/gui/Knob.h"
#include "kesh/gui/LinearSlider.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
/** One bound control, seen through what the tests need: binding it and the value it shows. */
struct Control
{
    const char* name;
    std::function<std::unique_ptr<juce::Component>()> make;
    std::function<void (juce::Component&, juce::ValueTree, const juce::Identifier&, const kesh::ParameterRange*, juce::UndoManager*)> attach;
    std::function<double (juce::Component&)> shown;
};

template <typename T>
T& as (juce::Component& c) { return dynamic_cast<T&> (c); }

const Control controls[] = {
    { "knob", [] { return std::make_unique<kesh::kxKnobVT> ("knob"); },
      [] (juce::Component& c, juce::ValueTree t, const juce::Identifier& id, const kesh::ParameterRange* r, juce::UndoManager* um) {
          as<kesh::kxKnobVT> (c).attachWithParamRange (t, id, r, um);
      },
      [] (juce::Component& c) { return as<kesh::kxKnobVT> (c).getValue(); } },
    { "drag label", [] { return std::make_unique<kesh::DragLabelVT> ("label"); },
      [] (juce::Component& c, juce::ValueTree t, const juce::Identifier& id, const kesh::ParameterRange* r, juce::UndoManager* um) {
          as<kesh::DragLabelVT> (c).attachWithParamRange (t, id, r, um);
      },
      [] (juce::Component& c) { return as<kesh::DragLabelVT> (c).getValue(); } },
    { "linear slider", [] { return std::make_unique<kesh::kxSlider2VT> ("slider"); },
      [] (juce::Component& c, juce::ValueTree t, const juce::Identifier& id, const kesh::ParameterRange* r, juce::UndoManager* um) {
          as<kesh::kxSlider2VT> (c).attachWithParamRange (t, id, r, um);
      },
      [] (juce::Component& c) { return as<kesh::kxSlider2VT> (c).getValue(); } },
    { "combo box", [] { return std::make_unique<kesh::ComboBoxVT> ("box"); },
      [] (juce::Component& c, juce::ValueTree t, const juce::Identifier& id, const kesh::ParameterRange* r, juce::UndoManager* um) {
          as<kesh::ComboBoxVT> (c).attachWithParamRange (t, id, r, um);
      },
      [] (juce::Component& c) { return (double) as<kesh::ComboBoxVT> (c).getSelectedId() - 1000.0; } },
};
} // namespace

TEST (PropertyBinding, BoundAgainTheControlFollowsOnlyItsNewProperty)
{
    const kesh::ParameterRangeInt range (0, 4, {}); // positions 0, 0.25 .. 1; combo items 0 .. 4
    const juce::Identifier a ("a"), b ("b");
    for (const auto& c : controls)
    {
        SCOPED_TRACE (c.name);
        juce::ValueTree tree ("params");
        tree.setProperty (a, 1, nullptr);
        tree.setProperty (b, 3, nullptr);
        juce::UndoManager undo;
        auto control = c.make();
        c.attach (*control, tree, a, &range, &undo);
        const double showsA = c.shown (*control);
        c.attach (*control, tree, b, &range, &undo);
        const double showsB = c.shown (*control);
        EXPECT_NE (showsA, showsB);

        tree.setProperty (a, 0, nullptr); // the old property: nothing moves
        EXPECT_EQ (c.shown (*control), showsB);
        tree.setProperty (b, 1, nullptr); // the new one: the control follows
        EXPECT_EQ (c.shown (*control), showsA);

        // Bound to no range: changes of the property move nothing and nothing is written back.
        c.attach (*control, tree, b, nullptr, &undo);
        tree.setProperty (b, 4, nullptr);
        tree.setProperty (a, 2, nullptr);
        EXPECT_EQ ((int) tree[a], 2);
        EXPECT_EQ ((int) tree[b], 4);
        EXPECT_FALSE (undo.canUndo());
    }
}
