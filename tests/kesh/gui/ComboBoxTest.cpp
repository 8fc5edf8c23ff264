// The combo boxes: items from string and whole-number ranges with ids value + 1000, the menu
// opened inside the editor (row height, width, direction) and a choice written one loop turn
// after it closes as one undo step, property changes shown without writing back, and ids that
// would not fit an int.
#include "kesh/gui/ComboBoxes.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"

#include "ControlTestSupport.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
using guitest::BoundTree;

const kesh::ParameterRangeStrings density ({ "sparse", "normal", "dense" });

} // namespace

TEST (ComboBox, ItemsFromRangesAndTheBoundValue)
{
    kesh::ComboBoxVT box ("density");
    BoundTree bound (2);
    box.addItem ("owner's", 5000);
    box.attachWithParamRange (bound.tree, bound.property, &density, &bound.undo);
    ASSERT_EQ (box.getNumItems(), 3); // the owner's item is gone
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (box.getItemId (i), 1000 + i);
    EXPECT_EQ (box.getText(), "dense");

    bound.tree.setProperty (bound.property, 1, &bound.undo); // elsewhere
    EXPECT_EQ (box.getText(), "normal");
    bound.undo.undo();
    EXPECT_EQ (box.getText(), "dense");
    guitest::pump (20);
    EXPECT_EQ (bound.writes, 2); // neither change was written back

    const kesh::ParameterRangeInt voices (1, 8, "");
    kesh::ComboBoxVT ints ("voices");
    BoundTree other (3);
    ints.attachWithParamRange (other.tree, other.property, &voices, nullptr);
    ASSERT_EQ (ints.getNumItems(), 8);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (ints.getItemId (i), 1001 + i);
        EXPECT_EQ (ints.getItemText (i), voices.getText ((float) (i + 1)));
    }
    EXPECT_EQ (ints.getSelectedId(), 1003);

    kesh::ComboBoxVT missing ("density");
    BoundTree empty ({});
    missing.attachWithParamRange (empty.tree, empty.property, &density, nullptr);
    EXPECT_EQ (missing.getText(), "sparse");

    kesh::ComboBoxVT owners ("owner's");
    owners.addItemWithValue ("first", 0);
    owners.addItemWithValue ("second", 1);
    owners.addItemWithValue ("", 7); // recorded, no item
    BoundTree ownersTree (1);
    owners.attachWithParamRange (ownersTree.tree, ownersTree.property, nullptr, &ownersTree.undo);
    EXPECT_EQ (owners.getNumItems(), 2);
    EXPECT_EQ (owners.getText(), "second");
}

TEST (ComboBox, IdsThatWouldOverflowSelectAndWriteNothing)
{
    const juce::var values[] = { std::numeric_limits<int>::max() - 10, 1e20, -1000 };
    for (const auto& value : values)
    {
        SCOPED_TRACE (value.toString());
        kesh::ComboBoxVT box ("density");
        box.addItemWithValue ("top", std::numeric_limits<int>::max() - 10); // no id fits: recorded only
        BoundTree bound (value);
        box.attachWithParamRange (bound.tree, bound.property, nullptr, &bound.undo);
        EXPECT_EQ (box.getSelectedId(), 0);
        guitest::pump (20);
        EXPECT_EQ (bound.writes, 0);
        EXPECT_FALSE (bound.undo.canUndo());
    }
    EXPECT_FALSE (kesh::ComboBoxVT::idOfValue (-1000).has_value());
    EXPECT_EQ (kesh::ComboBoxVT::idOfValue (-1001), -1);
}

// The menu opens inside the editor with rows of the box's height + 2, at least as wide as the
// box. Choosing an item writes the processor's property one message-loop turn after the menu has
// closed: not yet when the turn that closes it ends, already when the message posted in that turn
// runs (the turn after it), as one undo step of the processor's undo manager.
TEST (ComboBox, MenuInsideTheEditorAndChoiceOneTurnLaterAsOneUndoStep)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, true);
    auto& editor = *window;
    auto& params = processor->getParams();
    auto& undo = *processor->getUndoManager();
    const auto& property = ReverbIds::reflectionsconfig;
    params.setProperty (property, 2, nullptr);
    undo.clearUndoHistory();
    kesh::ComboBoxVT box ("reflections");
    box.attachWithParamRange (params, property, &kesh::pr::reflectionsConfig, &undo);
    editor.addAndMakeVisible (box);
    box.setBounds (10, 10, 120, 22);

    const auto before = editor.getChildren();
    guitest::click (box, { 60, 11 });
    juce::Component* menu = nullptr;
    ASSERT_TRUE (guitest::pumpUntil ([&] { return (menu = guitest::findNewChild (editor, before)) != nullptr; }));
    guitest::pump (300); // a menu ignores releases during its first 250 ms
    const auto rows = guitest::menuRows (*menu, 24);
    ASSERT_EQ (rows.size(), 3);
    EXPECT_GE (menu->getWidth(), 120);
    EXPECT_GE (rows[0]->getWidth(), 120 - 8);

    // The property as seen when the menu goes, at the end of that turn, and one turn later. JUCE
    // deletes the menu window in the turn that runs the menu's callbacks, before the box's own.
    struct TurnWatch : juce::ComponentListener
    {
        explicit TurnWatch (const juce::ValueTree& t) : tree (t) {}
        int read() const { return (int) tree[ReverbIds::reflectionsconfig]; }
        void componentBeingDeleted (juce::Component&) override
        {
            seen.push_back (read());
            juce::MessageManager::callAsync ([this]
            {
                seen.push_back (read());
                juce::MessageManager::callAsync ([this] { seen.push_back (read()); });
            });
        }
        juce::ValueTree tree;
        std::vector<int> seen;
    } watch (params);
    menu->addComponentListener (&watch);

    guitest::mouseEvent (*rows[0], { 20, 12 }, {}); // move onto "sparse"
    guitest::pump (50);
    guitest::click (*rows[0], { 20, 12 });
    ASSERT_TRUE (guitest::pumpUntil ([&] { return watch.seen.size() == 3; }));
    EXPECT_EQ (watch.seen, (std::vector<int> { 2, 2, 0 }));
    EXPECT_EQ ((int) params[property], 0);
    EXPECT_EQ (box.getText(), "sparse");
    EXPECT_FALSE (box.isPopupActive());
    EXPECT_EQ (guitest::undoAll (undo), 1);
    EXPECT_EQ (box.getText(), "dense");
    editor.removeChildComponent (&box);
}

TEST (ComboBox, UpwardsWhenThereIsRoomAndNoMenuWithoutItems)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, true);
    auto& editor = *window;
    kesh::ComboBoxVT box ("density");
    BoundTree bound (1);
    box.attachWithParamRange (bound.tree, bound.property, &density, &bound.undo);
    box.opensUpwards = true;
    editor.addAndMakeVisible (box);
    box.setBounds (10, editor.getHeight() - 40, 120, 22);
    auto before = editor.getChildren();
    guitest::click (box, { 60, 11 });
    juce::Component* menu = nullptr;
    ASSERT_TRUE (guitest::pumpUntil ([&] { return (menu = guitest::findNewChild (editor, before)) != nullptr; }));
    EXPECT_LE (menu->getBottom(), box.getY() + 1);
    juce::PopupMenu::dismissAllActiveMenus();
    guitest::pumpUntil ([&] { return ! box.isPopupActive(); });
    guitest::pump (50);

    kesh::ComboBoxLargeItems empty;
    editor.addAndMakeVisible (empty);
    empty.setBounds (200, 10, 120, 22);
    before = editor.getChildren();
    guitest::click (empty, { 60, 11 });
    guitest::pump (100);
    EXPECT_EQ (guitest::findNewChild (editor, before), nullptr);
    EXPECT_FALSE (empty.isPopupActive());
    editor.removeChildComponent (&empty);
    editor.removeChildComponent (&box);
}
