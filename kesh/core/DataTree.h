#pragma once

// Binds code to one node of the plug-in data tree: the node handle, the undo manager through
// which edits of the node are made, and function objects for the node's notifications (three
// whole-subtree callbacks and at most one callback per property of the node itself). Child edits
// made through the wrapper go through its undo manager.
//
// Callbacks run synchronously on the thread that edits the tree, inside the edit (in this system
// the message thread). The wrapper has no lock of its own.

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <map>

namespace kesh
{
class DataTree : public juce::ValueTree::Listener
{
public:
    using PropertyChangedCallback = std::function<void (juce::ValueTree&, juce::Identifier)>;
    using ChildAddedCallback = std::function<void (juce::ValueTree&, juce::ValueTree&)>;
    using ChildRemovedCallback = std::function<void (juce::ValueTree&, juce::ValueTree&, int)>;
    using PropertyCallback = std::function<void (const juce::var&)>;
    using PropertyCallbackMap = std::map<juce::Identifier, PropertyCallback>;

    /** A reference to one property of a wrapper's node, made by indexing the wrapper, for one
        read or write: reads convert as juce::var converts; writes go through the undo manager
        the wrapper had when the reference was made. */
    struct PropertyRef
    {
        juce::ValueTree* tree = nullptr;
        juce::Identifier property;
        juce::UndoManager* undoManager = nullptr;

        bool toBool() const;
        int toInt() const;
        /** Sets the property (undoably when the undo manager is set); nothing without a node. */
        void operator= (const juce::var& value);
        /** Writes the other reference's value (it does not re-seat this reference). */
        void operator= (const PropertyRef& other);
        juce::var getValue() const;
    };

    /** Wraps no node. */
    DataTree();
    /** Wraps a new, empty, parentless node of the given type. */
    DataTree (juce::Identifier type, juce::UndoManager* undoManager);
    /** Wraps the given node (a further handle to it, not a copy). */
    DataTree (juce::ValueTree node, juce::UndoManager* undoManager);
    ~DataTree() override;

    DataTree (const DataTree&) = delete;
    DataTree (DataTree&&) = delete;

    /** Refers to the other wrapper's node with its undo manager; keeps this wrapper's callbacks
        and leaves the other unchanged. */
    void operator= (const DataTree& other);
    void setTree (juce::ValueTree node, juce::UndoManager* undoManager);
    juce::ValueTree getTree() const;

    PropertyRef operator[] (const juce::Identifier& property);

    /** Adds the child as the last child of the node. Refused (nothing changes, nothing is
        recorded) without a node, for an invalid child, for a child of this node, for the node
        itself and for an ancestor of it. A child with another parent is moved. */
    void appendChild (const juce::ValueTree& child);
    /** As appendChild, at the index when 0 <= index < number of children, else appended. */
    void insertChild (const juce::ValueTree& child, int index);
    /** Removes the child at the index; any other index changes nothing. */
    void removeChild (int index);

    /** Stores the callback for the property, replacing an earlier one; calls nothing. */
    void setPropertyCallback (juce::Identifier property, PropertyCallback callback);
    /** Stores the callback, then calls it once with the property's current value (void when the
        node lacks it or there is no node). */
    void setPropertyCallbackAndNotify (juce::Identifier property, PropertyCallback callback);

    // juce::ValueTree::Listener
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;

    PropertyChangedCallback onPropertyChanged; // any property of the node or a node below it
    ChildAddedCallback onChildAdded;           // (parent, child), the node or any node below it
    ChildRemovedCallback onChildRemoved;       // (parent, child, former index)
    juce::ValueTree tree;
    juce::UndoManager* undoManager = nullptr;
    PropertyCallbackMap propertyCallbacks;

private:
    void addChildAt (const juce::ValueTree& child, int index);
};

/** The first child of the tree with the given type, or an invalid tree. */
juce::ValueTree childWithName (const juce::ValueTree& tree, juce::Identifier type);

/** Removes the property from the node and from every node below it, the node first, then the
    subtrees depth-first in child order. */
void removePropertyRecursively (juce::ValueTree tree, juce::Identifier property, juce::UndoManager* undoManager);
} // namespace kesh
