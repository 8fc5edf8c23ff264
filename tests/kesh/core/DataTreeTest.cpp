// The data-tree wrapper: notification order and filtering, property references, undoable child
// edits and refused edits, re-pointing, and the recursive property removal.
#include "kesh/core/DataTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using kesh::DataTree;

const juce::Identifier rootType ("root"), nodeType ("node"), other ("other");
const juce::Identifier gain ("gain"), level ("level"), keep ("keep"), vd ("vd");

/** A wrapper whose callbacks append what they see to one log. */
struct Recorder
{
    // The lambdas capture this, so a Recorder has to stay at one address for as long as the
    // wrapper can still call them. It takes over the three whole-tree callbacks, replacing
    // whatever was stored there.
    explicit Recorder (DataTree& wrapper, const std::string& tag = "")
    {
        wrapper.onPropertyChanged = [this, tag] (juce::ValueTree& node, juce::Identifier id) {
            log.push_back (tag + "prop " + node.getType().toString().toStdString() + "." + id.toString().toStdString());
        };
        wrapper.onChildAdded = [this, tag] (juce::ValueTree& parent, juce::ValueTree& child) {
            log.push_back (tag + "add " + parent.getType().toString().toStdString() + "<" + child.getType().toString().toStdString());
        };
        wrapper.onChildRemoved = [this, tag] (juce::ValueTree& parent, juce::ValueTree& child, int index) {
            log.push_back (tag + "remove " + parent.getType().toString().toStdString() + "<"
                           + child.getType().toString().toStdString() + "@" + std::to_string (index));
        };
    }
    // Tests also push entries of their own here, so the order between whole-tree and per-property
    // calls shows up in one sequence.
    std::vector<std::string> log;
};

std::string describe (const juce::var& v)
{
    // A missing or removed property arrives as a void var. Its text would be empty, so it gets a
    // word of its own to keep it apart from a property that holds an empty string.
    return v.isVoid() ? "void" : v.toString().toStdString();
}

TEST (DataTreeCallbacks, WholeTreeCallbackFirstThenPropertyCallback)
{
    DataTree wrapper (rootType, nullptr);
    Recorder recorder (wrapper);
    wrapper.setPropertyCallback (gain, [&recorder] (const juce::var& v) { recorder.log.push_back ("gain " + describe (v)); });

    // A ValueTree is a handle to a shared node. Once appended, a change made through this handle
    // is a change below the wrapped root, and the wrapper hears it.
    juce::ValueTree child (nodeType);
    wrapper.tree.appendChild (child, nullptr);
    wrapper.tree.setProperty (gain, 3, nullptr);
    child.setProperty (gain, 5, nullptr); // below the wrapped node: whole-tree callback only
    // Removal counts as a change too: the log gains "prop root.gain" and then "gain void", because
    // the property no longer has a value to pass.
    wrapper.tree.removeProperty (gain, nullptr);
    wrapper.tree.setProperty (level, 1, nullptr); // no per-property callback stored
    // The index in the log is the place the child held before it left, here 0.
    wrapper.tree.removeChild (child, nullptr);

    const std::vector<std::string> expected = {
        "add root<node", "prop root.gain", "gain 3", "prop node.gain", "prop root.gain", "gain void", "prop root.level",
        "remove root<node@0",
    };
    EXPECT_EQ (recorder.log, expected);
}

TEST (DataTreeCallbacks, SetAndNotify)
{
    std::vector<std::string> log;
    DataTree empty;
    // With no node behind the wrapper the immediate call still happens and passes void, so a
    // caller can rely on being called once on registration.
    empty.setPropertyCallbackAndNotify (gain, [&log] (const juce::var& v) { log.push_back ("a " + describe (v)); });

    DataTree wrapper (rootType, nullptr);
    wrapper.tree.setProperty (level, 0.5, nullptr);
    wrapper.setPropertyCallbackAndNotify (gain, [&log] (const juce::var& v) { log.push_back ("b " + describe (v)); });
    wrapper.setPropertyCallbackAndNotify (level, [&log] (const juce::var& v) { log.push_back ("c " + describe (v)); });
    // Storing a second callback for level replaces the first. "d" gets the current 0.5 at once,
    // and the change to 2 below reaches "d" but not "c".
    wrapper.setPropertyCallbackAndNotify (level, [&log] (const juce::var& v) { log.push_back ("d " + describe (v)); });
    wrapper.setPropertyCallbackAndNotify (keep, {}); // an empty callback is never called
    wrapper.tree.setProperty (level, 2, nullptr);
    wrapper.tree.setProperty (keep, 2, nullptr);

    const std::vector<std::string> expected = { "a void", "b void", "c 0.5", "d 0.5", "d 2" };
    EXPECT_EQ (log, expected);
}

// Both callbacks overwrite themselves while they run. Assigning to a std::function destroys its
// old target, so the wrapper must not be running the stored object itself at that moment.
TEST (DataTreeCallbacks, CallbackMayReplaceItself)
{
    DataTree wrapper (rootType, nullptr);
    int first = 0, second = 0;
    wrapper.setPropertyCallback (gain, [&] (const juce::var&) {
        ++first;
        // The replacement must not see the change that installed it: gain = 1 counts in first, and
        // gain = 2 counts in second, which leaves both at 1.
        wrapper.setPropertyCallback (gain, [&second] (const juce::var&) { ++second; });
    });
    wrapper.onPropertyChanged = [&] (juce::ValueTree&, juce::Identifier) { wrapper.onPropertyChanged = nullptr; };
    wrapper.tree.setProperty (gain, 1, nullptr);
    wrapper.tree.setProperty (gain, 2, nullptr);
    EXPECT_EQ (first, 1);
    EXPECT_EQ (second, 1);
}

TEST (DataTreeCallbacks, AssignmentSharesTheNodeAndKeepsCallbacks)
{
    juce::UndoManager undo;
    DataTree a (rootType, &undo);
    DataTree b (nodeType, nullptr);
    std::vector<std::string> log;
    a.setPropertyCallback (gain, [&log] (const juce::var& v) { log.push_back ("a " + describe (v)); });
    b.setPropertyCallback (gain, [&log] (const juce::var& v) { log.push_back ("b " + describe (v)); });
    // This second handle keeps the old node alive and reachable after b has moved on to a's node.
    const juce::ValueTree oldNodeOfB = b.tree;

    b = a;
    // Comparing two ValueTrees asks whether they are the same node, not whether their contents
    // match, so this proves sharing rather than copying.
    EXPECT_EQ (b.tree, a.tree);
    EXPECT_EQ (b.undoManager, &undo);
    a.tree.setProperty (gain, 7, nullptr);
    // setProperty cannot be called on the const handle, so a temporary copy of the handle is used.
    // It refers to the same node.
    juce::ValueTree (oldNodeOfB).setProperty (gain, 1, nullptr); // b no longer hears its old node
    // Two entries in total means one call per wrapper for the change to 7 and none for the old
    // node. The searches below leave open which of the two wrappers is told first.
    EXPECT_EQ (log.size(), 2u);
    EXPECT_NE (std::find (log.begin(), log.end(), "a 7"), log.end());
    EXPECT_NE (std::find (log.begin(), log.end(), "b 7"), log.end());

    // Re-pointing from an invalid handle starts the notifications too.
    DataTree c;
    int calls = 0;
    c.setPropertyCallback (gain, [&calls] (const juce::var&) { ++calls; });
    c.setTree (a.getTree(), nullptr);
    a.tree.setProperty (gain, 8, nullptr);
    EXPECT_EQ (calls, 1);
}

TEST (DataTreePropertyRef, ReadsAndWritesThroughTheUndoManager)
{
    juce::UndoManager undo;
    DataTree wrapper (rootType, &undo);
    EXPECT_FALSE (wrapper[gain].toBool());
    EXPECT_EQ (wrapper[gain].toInt(), 0);

    // Both writes below fall into this one transaction, so the single undo further down takes back
    // gain and level together.
    undo.beginNewTransaction();
    wrapper[gain] = 3;
    EXPECT_EQ (wrapper[gain].toInt(), 3);
    EXPECT_TRUE (wrapper[gain].toBool());
    // Both sides are temporary references. The assignment has to write 3 into the level property,
    // not make one reference stand for the other, so the next check reads the tree directly.
    wrapper[level] = wrapper[gain]; // copies the value, not the reference
    EXPECT_EQ (static_cast<int> (wrapper.tree[level]), 3);
    EXPECT_TRUE (undo.canUndo());
    undo.undo();
    // Undoing the first write of a property removes it again rather than leaving it present with a
    // void value.
    EXPECT_FALSE (wrapper.tree.hasProperty (gain));
    EXPECT_FALSE (wrapper.tree.hasProperty (level));

    DataTree noUndo (rootType, nullptr);
    noUndo[gain] = true;
    EXPECT_TRUE (noUndo[gain].toBool());

    DataTree none;
    none[gain] = 1; // no node: nothing happens
    EXPECT_FALSE (none.tree.isValid());
    EXPECT_EQ (none[gain].toInt(), 0);
}

/** A root with three children a, b, c under an undo manager. */
class DataTreeEdits : public ::testing::Test
{
protected:
    // The children go in without the undo manager, then the history is cleared and a transaction
    // opened. Tests therefore start with "abc", nothing to undo, and one open transaction that
    // collects their edits.
    void SetUp() override
    {
        for (const char* name : { "a", "b", "c" })
            wrapper.tree.appendChild (juce::ValueTree (juce::Identifier (name)), nullptr);
        undo.clearUndoHistory();
        undo.beginNewTransaction();
    }

    // Joins the child types in order. With one-letter types the result reads as the sequence of
    // children, for example "abc" after SetUp.
    std::string childTypes (const juce::ValueTree& t) const
    {
        std::string s;
        for (const auto& child : t)
            s += child.getType().toString().toStdString();
        return s;
    }

    // Declared before wrapper because wrapper stores its address. Members are destroyed in reverse
    // order, so the undo manager also outlives the wrapper.
    juce::UndoManager undo;
    DataTree wrapper { rootType, &undo };
};

TEST_F (DataTreeEdits, InsertPositionsAndUndoRedo)
{
    // A deep copy is needed here, since another handle to the tree would follow the edits and
    // compare equal to anything.
    const juce::ValueTree before = wrapper.tree.createCopy();
    // Traced from "abc": x at 1 gives "axbc", y at -1 goes to the end for "axbcy", z at 5 gives
    // "axbcyz", then w and v follow. Removing index 0 takes a away and leaves "xbcyzwv".
    wrapper.insertChild (juce::ValueTree ("x"), 1);
    wrapper.insertChild (juce::ValueTree ("y"), -1);
    wrapper.insertChild (juce::ValueTree ("z"), 5);
    wrapper.insertChild (juce::ValueTree ("w"), 6); // equal to the child count: appended
    wrapper.appendChild (juce::ValueTree ("v"));
    wrapper.removeChild (0);
    EXPECT_EQ (childTypes (wrapper.tree), "xbcyzwv");
    const juce::ValueTree after = wrapper.tree.createCopy();

    // The six edits share the transaction opened in SetUp, so one undo reverts them all and one
    // redo brings them back.
    ASSERT_TRUE (undo.undo());
    EXPECT_TRUE (wrapper.tree.isEquivalentTo (before));
    ASSERT_TRUE (undo.redo());
    EXPECT_TRUE (wrapper.tree.isEquivalentTo (after));
}

TEST_F (DataTreeEdits, RefusedEditsChangeNothingAndRecordNothing)
{
    juce::ValueTree outer ("outer");
    // Gives the wrapped root a parent, so that appending outer to it below would close a cycle. No
    // undo manager is passed, which keeps this step out of the history checked at the end.
    outer.appendChild (wrapper.tree, nullptr);
    const juce::ValueTree existing = wrapper.tree.getChild (1);
    const juce::ValueTree before = wrapper.tree.createCopy();

    wrapper.appendChild (wrapper.tree);          // itself
    wrapper.appendChild (outer);                 // its parent
    wrapper.appendChild (existing);              // one of its children
    wrapper.insertChild (existing, 0);
    wrapper.appendChild (juce::ValueTree());     // invalid child
    // With three children the valid indices are 0 to 2. These two calls try the values just
    // outside, -1 and 3.
    wrapper.removeChild (-1);
    wrapper.removeChild (wrapper.tree.getNumChildren());

    DataTree none;
    // An undo manager without a node: the edits must be refused because the tree is invalid,
    // before anything is handed to the manager.
    none.undoManager = &undo;
    none.appendChild (juce::ValueTree ("x"));
    none.removeChild (0);

    EXPECT_TRUE (wrapper.tree.isEquivalentTo (before));
    EXPECT_EQ (outer.getNumChildren(), 1);
    // An equal tree is not enough. A refused edit that still recorded an action would give the
    // user an undo step that changes nothing.
    EXPECT_FALSE (undo.canUndo());
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0);
}

TEST_F (DataTreeEdits, MoveFromAnotherParentIsOneUndoStep)
{
    juce::ValueTree formerParent ("elsewhere");
    for (const char* name : { "p", "q", "r" })
        formerParent.appendChild (juce::ValueTree (juce::Identifier (name)), nullptr);
    const juce::ValueTree moving = formerParent.getChild (1);

    // A second wrapper on the old parent shows the removal side of the move, while own shows the
    // insertion side.
    DataTree watcher (formerParent, nullptr);
    Recorder seen (watcher);
    Recorder own (wrapper);

    wrapper.insertChild (moving, 1);
    EXPECT_EQ (childTypes (wrapper.tree), "aqbc");
    EXPECT_EQ (childTypes (formerParent), "pr");
    EXPECT_EQ (seen.log, std::vector<std::string> { "remove elsewhere<q@1" });
    EXPECT_EQ (own.log, std::vector<std::string> { "add root<q" });
    // The move is recorded as a removal and an insertion. Both sit in one transaction, so a single
    // undo returns q to its former parent.
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 2);

    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (childTypes (wrapper.tree), "abc");
    EXPECT_EQ (childTypes (formerParent), "pqr");
    // Undo puts back the very same node at its old index, so handles held elsewhere stay good. A
    // copy would fail this comparison.
    EXPECT_EQ (formerParent.getChild (1), moving);

    ASSERT_TRUE (undo.redo());
    EXPECT_EQ (childTypes (wrapper.tree), "aqbc");
    EXPECT_EQ (childTypes (formerParent), "pr");
}

TEST_F (DataTreeEdits, WithoutUndoManagerEditsAreDirect)
{
    // Editing goes straight to the tree once the pointer is null: "abc" becomes "abcx", then
    // "bcx", and the old manager records nothing.
    wrapper.undoManager = nullptr;
    wrapper.appendChild (juce::ValueTree ("x"));
    wrapper.removeChild (0);
    EXPECT_EQ (childTypes (wrapper.tree), "bcx");
    EXPECT_FALSE (undo.canUndo());
}

TEST (DataTreeHelpers, ChildWithName)
{
    juce::ValueTree root ("envelopes");
    root.appendChild (juce::ValueTree ("volume"), nullptr);
    root.appendChild (juce::ValueTree ("visrange"), nullptr);
    root.appendChild (juce::ValueTree ("visrange"), nullptr);
    // Two children share this name. The comparison is by node, so it passes for the first match
    // and would fail for the second.
    EXPECT_EQ (kesh::childWithName (root, "visrange"), root.getChild (1));
    EXPECT_FALSE (kesh::childWithName (root, "density").isValid());
    EXPECT_FALSE (kesh::childWithName (juce::ValueTree(), "visrange").isValid());
}

TEST (DataTreeHelpers, RemovePropertyRecursively)
{
    juce::ValueTree root ("plugindata");
    juce::ValueTree mid ("params"), leaf ("point"), leaf2 ("point");
    root.appendChild (mid, nullptr);
    mid.appendChild (leaf, nullptr);
    mid.appendChild (leaf2, nullptr);
    // The list copies handles, not nodes, so the loop variable edits the real tree.
    for (auto t : { root, mid, leaf, leaf2 })
    {
        t.setProperty (vd, 1, nullptr);
        t.setProperty (keep, 2, nullptr);
    }
    juce::UndoManager undo;
    const juce::ValueTree before = root.createCopy();

    // The starting node is included, and so are both leaves of the same type. The keep property
    // must survive on all four nodes.
    kesh::removePropertyRecursively (root, vd, &undo);
    for (auto t : { root, mid, leaf, leaf2 })
    {
        EXPECT_FALSE (t.hasProperty (vd)) << t.getType().toString();
        EXPECT_EQ (static_cast<int> (t[keep]), 2);
    }
    // No new transaction was begun between the removals, so one undo restores vd everywhere it
    // was.
    undo.undo();
    EXPECT_TRUE (root.isEquivalentTo (before));

    kesh::removePropertyRecursively (juce::ValueTree(), vd, nullptr); // an invalid tree: nothing
}
} // namespace
