/*
 * Carries edits to a juce::ValueTree node and brings the node's notifications back as function
 * calls. A write through a PropertyRef or a child edit goes to the tree with the stored undo
 * manager; the tree then notifies this object, registered as a listener on its own handle, which
 * calls the matching callbacks before the write returns. An undo or an edit through another handle
 * to the same node reaches the callbacks by the same path.
 */
#include "kesh/core/DataTree.h"

#include "kesh/core/StateValues.h"

namespace kesh
{
// ---- PropertyRef --------------------------------------------------------------------------------

juce::var DataTree::PropertyRef::getValue() const
{
    return tree != nullptr ? tree->getProperty (property) : juce::var();
}

bool DataTree::PropertyRef::toBool() const { return static_cast<bool> (getValue()); }

int DataTree::PropertyRef::toInt() const { return toIntSaturated (getValue()); }

void DataTree::PropertyRef::operator= (const juce::var& value)
{
    if (tree != nullptr && tree->isValid())
        tree->setProperty (property, value, undoManager);
}

// Without this overload, a["x"] = b["y"] would pick the implicit member-wise assignment, which
// only changes the temporary reference and writes nothing to the tree.
void DataTree::PropertyRef::operator= (const PropertyRef& other)
{
    *this = other.getValue();
}

// ---- DataTree -----------------------------------------------------------------------------------

DataTree::DataTree() { tree.addListener (this); }

DataTree::DataTree (juce::Identifier type, juce::UndoManager* um)
    : tree (type), undoManager (um)
{
    tree.addListener (this);
}

DataTree::DataTree (juce::ValueTree node, juce::UndoManager* um)
    : tree (std::move (node)), undoManager (um)
{
    tree.addListener (this);
}

DataTree::~DataTree() { tree.removeListener (this); }

void DataTree::operator= (const DataTree& other)
{
    if (this != &other)
        setTree (other.tree, other.undoManager);
}

// Re-pointing calls none of the stored callbacks, so whoever depends on the new node's values has
// to read them afterwards.
void DataTree::setTree (juce::ValueTree node, juce::UndoManager* um)
{
    // juce::ValueTree keeps its listeners when the handle is re-pointed, so the notifications
    // follow the new node; registering again has no effect but states the invariant.
    tree = node;
    tree.addListener (this);
    undoManager = um;
}

juce::ValueTree DataTree::getTree() const { return tree; }

DataTree::PropertyRef DataTree::operator[] (const juce::Identifier& property)
{
    // The reference points at this wrapper's handle, so it must not outlive the wrapper.
    return PropertyRef { &tree, property, undoManager };
}

void DataTree::addChildAt (const juce::ValueTree& child, int index)
{
    if (! tree.isValid() || ! child.isValid())
        return;
    // Adding the node to itself or an ancestor below it would close a cycle in the tree.
    if (child.getParent() == tree || child == tree || tree.isAChildOf (child))
        return;

    // Removal and insertion use the same undo manager, so undoing both puts the child back under
    // its former parent.
    juce::ValueTree formerParent = child.getParent();
    if (formerParent.isValid())
        formerParent.removeChild (formerParent.indexOf (child), undoManager);

    const int count = tree.getNumChildren();
    // -1 makes JUCE append: with three children, index 2 inserts before the last, while 3 and -4
    // both append.
    tree.addChild (child, (index >= 0 && index < count) ? index : -1, undoManager);
}

void DataTree::appendChild (const juce::ValueTree& child) { addChildAt (child, -1); }

void DataTree::insertChild (const juce::ValueTree& child, int index) { addChildAt (child, index); }

void DataTree::removeChild (int index)
{
    if (tree.isValid() && index >= 0 && index < tree.getNumChildren())
        tree.removeChild (index, undoManager);
}

void DataTree::setPropertyCallback (juce::Identifier property, PropertyCallback callback)
{
    propertyCallbacks[property] = std::move (callback);
}

void DataTree::setPropertyCallbackAndNotify (juce::Identifier property, PropertyCallback callback)
{
    // Stored before the call, so a write to the property from inside the callback already reaches
    // it.
    setPropertyCallback (property, callback);
    if (callback)
        callback (tree.getProperty (property));
}

// The callbacks are copied before they are called: a callback may replace or clear itself (or
// the map entry it came from) while it runs.

void DataTree::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    if (onPropertyChanged)
    {
        const auto callback = onPropertyChanged;
        callback (node, property);
    }

    // Changes below the node arrive here too; they concern onPropertyChanged only.
    if (node != tree)
        return;

    const auto found = propertyCallbacks.find (property);
    if (found == propertyCallbacks.end() || ! found->second)
        return;

    const auto callback = found->second;
    // Read after onPropertyChanged has run, so a value it rewrote is the one passed on; the copy
    // stays intact if the callback writes the property.
    callback (juce::var (tree.getProperty (property)));
}

void DataTree::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (onChildAdded)
    {
        const auto callback = onChildAdded;
        callback (parent, child);
    }
}

void DataTree::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    if (onChildRemoved)
    {
        const auto callback = onChildRemoved;
        callback (parent, child, index);
    }
}

// ---- helpers ------------------------------------------------------------------------------------

juce::ValueTree childWithName (const juce::ValueTree& tree, juce::Identifier type)
{
    return tree.getChildWithName (type);
}

void removePropertyRecursively (juce::ValueTree tree, juce::Identifier property, juce::UndoManager* undoManager)
{
    if (tree.isValid())
        tree.removeProperty (property, undoManager);
    for (int i = 0; i < tree.getNumChildren(); ++i)
        removePropertyRecursively (tree.getChild (i), property, undoManager);
}
} // namespace kesh
