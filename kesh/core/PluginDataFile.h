#pragma once

// The plug-in data document: one format for host state and preset files. XML text (root
// "plugindata" with "magic", "version" and "pluginversion") or JUCE's binary value-tree stream,
// both read by the strict reader (DocumentReader.h); here the tree walks of loading and saving:
// node paths, merging, numeric restoration, the nodes a document never carries.

#include "kesh/core/DocumentReader.h"

#include <juce_data_structures/juce_data_structures.h>

#include <deque>
#include <utility>

namespace kesh
{
namespace document
{
// "magic" is the product's name and "pluginversion" its version (kesh::ProductInfo); "version"
// is the framework's own document version.
constexpr const char* version = "0.9.0";
} // namespace document

/** Position of a node: (type, index among earlier siblings of that type) per level, from the
    top of the tree down to the node. */
using NodePath = std::deque<std::pair<juce::String, int>>;

NodePath getNodePath (const juce::ValueTree& node, const juce::ValueTree& root);
juce::ValueTree findNodeByPath (const NodePath& path, const juce::ValueTree& root);

/** Copies every property of every source node onto the node at the same path in the
    destination (through the undo manager when given) and appends the nodes the destination
    lacks. Removes nothing. Nodes are visited depth-first, parents before children, and each
    finds its counterpart from its parent's, so the time grows linearly with both trees (a
    listener that changes the destination's structure meanwhile is followed as a search by path
    would follow it). */
void mergePluginData (juce::ValueTree& destination, const juce::ValueTree& source, juce::UndoManager* undoManager);

/** Removes the tree when it has the type (a root stays), else every child subtree of that type. */
void removeChildrenOfType (juce::ValueTree tree, const juce::Identifier& type, juce::UndoManager* undoManager);

/** Turns number texts back into numbers after an XML read. A text is converted where the
    reference tree (the default template) holds a number in the same property of the node at the
    same path, or where the whole text is a number that prints back to exactly the same text
    ("0.5", "12", "-3"); texts such as "1-2", "1,5", "1.10", "e" or "007" stay text. */
void restoreNumericProperties (juce::ValueTree& tree, const juce::ValueTree& reference = {});

/** Removes what a document never carries: the direct children "valranges", "guievents",
    "stringtables" and "globalparams", "vd" trees at any depth and the properties "vd" and
    "presetundotimestamp" at any depth. Applied when saving and to every loaded document. */
void stripFrameworkNodes (juce::ValueTree& tree);

/** Removes the nodes and properties whose names cannot be written as XML names (a binary
    stream can carry any name) and the numbers that are NaN or infinite, so that a loaded state
    can always be saved and read back and holds finite values only. */
void removeUnwritableNames (juce::ValueTree& tree);

/** Natural, case-insensitive order of preset file names (base names, then extensions); negative
    when a comes first. */
int compareFileNames (const juce::String& a, const juce::String& b);
} // namespace kesh
