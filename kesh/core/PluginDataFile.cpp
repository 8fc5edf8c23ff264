#include "kesh/core/PluginDataFile.h"

#include "kesh/core/DataTree.h"
#include "kesh/core/Identifiers.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace kesh
{
NodePath getNodePath (const juce::ValueTree& node, const juce::ValueTree& root)
{
    NodePath path;
    auto current = node;
    for (;;)
    {
        auto parent = current.getParent();
        if (! parent.isValid() || current == root)
            break;
        int earlier = 0;
        const auto type = current.getType();
        for (int i = 0, n = parent.indexOf (current); i < n; ++i)
            if (parent.getChild (i).getType() == type)
                ++earlier;
        path.emplace_front (type.toString(), earlier);
        current = parent;
    }
    path.emplace_front (current.isValid() ? current.getType().toString() : juce::String(), 0);
    return path;
}

juce::ValueTree findNodeByPath (const NodePath& path, const juce::ValueTree& root)
{
    if (path.empty() || ! root.isValid() || path.front().first != root.getType().toString())
        return {};
    auto node = root;
    for (size_t level = 1; level < path.size(); ++level)
    {
        const juce::Identifier type (path[level].first.isEmpty() ? juce::String ("-") : path[level].first);
        int remaining = path[level].second;
        juce::ValueTree found;
        for (const auto& child : node)
            if (child.getType() == type && remaining-- == 0)
            {
                found = child;
                break;
            }
        if (! found.isValid())
            return {};
        node = found;
    }
    return node;
}

namespace
{
// Visits every node of the tree depth-first, parents before children, children in order,
// with a work list instead of recursion.
template <typename Fn>
void forEachNode (const juce::ValueTree& root, Fn&& fn)
{
    std::vector<juce::ValueTree> work { root };
    while (! work.empty())
    {
        auto node = std::move (work.back());
        work.pop_back();
        for (int i = node.getNumChildren(); --i >= 0;)
            work.push_back (node.getChild (i));
        fn (node);
    }
}

// Node types are pooled identifiers: equal types share one text pointer.
const void* typeKey (const juce::Identifier& type) noexcept
{
    return type.getCharPointer().getAddress();
}

std::vector<juce::ValueTree> childrenOf (const juce::ValueTree& node)
{
    std::vector<juce::ValueTree> children;
    children.reserve ((size_t) node.getNumChildren());
    for (const auto& child : node)
        children.push_back (child);
    return children;
}

// Removes the children that match, without undo, keeping the others in order. Removing a child
// moves every later one, so where many go the others are taken out and put back instead, in
// time linear in the number of children.
template <typename Predicate>
void removeChildrenWhere (juce::ValueTree& node, Predicate&& matches)
{
    std::vector<juce::ValueTree> kept;
    int removed = 0;
    for (const auto& child : node)
    {
        if (matches (child))
            ++removed;
        else
            kept.push_back (child);
    }
    if (removed == 0)
        return;
    if (removed <= 8)
    {
        for (int i = node.getNumChildren(); --i >= 0;)
            if (matches (node.getChild (i)))
                node.removeChild (i, nullptr);
        return;
    }
    node.removeAllChildren (nullptr);
    for (auto& child : kept)
        node.appendChild (child, nullptr);
}

// The children of one node grouped by type, in child order: the k-th child of a type is found
// without scanning its siblings. Built on first use.
class ChildrenByType
{
public:
    void reset() { built = false; lists.clear(); }

    juce::ValueTree find (const juce::ValueTree& parent, const juce::Identifier& type, int index)
    {
        if (! parent.isValid())
            return {};
        build (parent);
        const auto found = lists.find (typeKey (type));
        if (found == lists.end() || index < 0 || (size_t) index >= found->second.size())
            return {};
        return found->second[(size_t) index];
    }

    // A child appended at the end of the parent as the (index + 1)-th of its type.
    void appended (const juce::ValueTree& child, int index)
    {
        if (! built)
            return;
        auto& list = lists[typeKey (child.getType())];
        if ((size_t) index == list.size())
            list.push_back (child);
        else
            reset();
    }

private:
    void build (const juce::ValueTree& parent)
    {
        if (built)
            return;
        lists.clear();
        for (const auto& child : parent)
            lists[typeKey (child.getType())].push_back (child);
        built = true;
    }

    bool built = false;
    std::unordered_map<const void*, std::vector<juce::ValueTree>> lists;
};

// One level of a walk over a source tree and its counterpart in another tree: a source node
// whose children are being visited, the node at the same path on the other side (invalid when
// there is none) and the node's own place, (type, index among earlier siblings of that type).
struct WalkLevel
{
    std::vector<juce::ValueTree> sourceChildren; // taken before the node itself was handled
    size_t next = 0;
    std::unordered_map<const void*, int> seen;   // source children per type so far
    juce::ValueTree counterpart;
    ChildrenByType counterpartChildren;
    bool counterpartStale = false;               // to be found again from the level above
    juce::Identifier type;
    int index = 0;
};

// Keeps the walk's view of the destination right while listeners of the destination change its
// structure during a merge (a listener may remove a child the merge has just appended): every
// change other than the merge's own appends makes the level that holds the changed node look
// its children up again and the levels below find their counterparts again by type and index,
// as a search by path would.
class DestinationWatch : private juce::ValueTree::Listener
{
public:
    DestinationWatch (const juce::ValueTree& root, std::vector<WalkLevel>& walkLevels)
        : watched (root), levels (walkLevels)
    {
        watched.addListener (this);
    }
    ~DestinationWatch() override { watched.removeListener (this); }

    void expectAppend (const juce::ValueTree& parent, const juce::ValueTree& child)
    {
        expectedParent = parent;
        expectedChild = child;
    }

    void appendDone() { expectedParent = expectedChild = {}; }

    /** Structural changes seen so far that were not the merge's own appends. */
    int getNumChanges() const noexcept { return changes; }

private:
    void changed (const juce::ValueTree& parent)
    {
        ++changes;
        for (size_t i = 0; i < levels.size(); ++i)
            if (levels[i].counterpart == parent && ! levels[i].counterpartStale)
            {
                levels[i].counterpartChildren.reset();
                for (size_t j = i + 1; j < levels.size(); ++j)
                    levels[j].counterpartStale = true;
                return;
            }
    }

    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override
    {
        if (parent == expectedParent && child == expectedChild)
        {
            expectedParent = expectedChild = {}; // only the first notice is the merge's own
            return;
        }
        changed (parent);
    }
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override { changed (parent); }
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override { changed (parent); }

    juce::ValueTree watched;
    std::vector<WalkLevel>& levels;
    juce::ValueTree expectedParent, expectedChild;
    int changes = 0;
};

// Finds again the counterparts of the levels marked stale (and of every level below the first
// of them), from the level above by type and index.
void refreshCounterparts (std::vector<WalkLevel>& levels)
{
    size_t first = 1;
    while (first < levels.size() && ! levels[first].counterpartStale)
        ++first;
    for (size_t i = first; i < levels.size(); ++i)
    {
        auto& above = levels[i - 1];
        levels[i].counterpart = above.counterpartChildren.find (above.counterpart, levels[i].type, levels[i].index);
        levels[i].counterpartStale = false;
        levels[i].counterpartChildren.reset();
    }
}
} // namespace

void mergePluginData (juce::ValueTree& destination, const juce::ValueTree& source, juce::UndoManager* undoManager)
{
    // Every source node goes to the node at the same path in the destination: the child of the
    // same type and index under the parent's counterpart. One walk over both trees finds it,
    // level by level, instead of a search from the top per node. A source whose top type
    // differs from the destination's has no path there: nothing is merged.
    if (! destination.isValid() || ! source.isValid() || destination.getType() != source.getType())
        return;

    auto copyProperties = [undoManager] (const juce::ValueTree& from, juce::ValueTree to)
    {
        for (int i = 0; i < from.getNumProperties(); ++i)
        {
            const auto name = from.getPropertyName (i);
            to.setProperty (name, from[name], undoManager);
        }
    };

    std::vector<WalkLevel> levels;
    DestinationWatch watch (destination, levels);
    {
        WalkLevel top;
        top.sourceChildren = childrenOf (source);
        top.counterpart = destination;
        top.type = source.getType();
        copyProperties (source, destination);
        levels.push_back (std::move (top));
    }

    while (! levels.empty())
    {
        if (levels.back().next == levels.back().sourceChildren.size())
        {
            levels.pop_back();
            continue;
        }
        const auto node = levels.back().sourceChildren[levels.back().next++];
        const auto type = node.getType();
        const int index = levels.back().seen[typeKey (type)]++;
        auto children = childrenOf (node);

        refreshCounterparts (levels);
        const auto changesBefore = watch.getNumChanges();
        auto parentCounterpart = levels.back().counterpart;
        auto target = levels.back().counterpartChildren.find (parentCounterpart, type, index);
        if (target.isValid())
            copyProperties (node, target);
        else if (parentCounterpart.isValid())
        {
            juce::ValueTree created (type);
            created.copyPropertiesFrom (node, nullptr);
            watch.expectAppend (parentCounterpart, created);
            parentCounterpart.appendChild (created, undoManager);
            watch.appendDone();
            levels.back().counterpartChildren.appended (created, index);
            target = created;
        }

        if (children.empty())
            continue;
        WalkLevel level;
        level.sourceChildren = std::move (children);
        level.counterpart = target;
        level.counterpartStale = watch.getNumChanges() != changesBefore;
        level.type = type;
        level.index = index;
        levels.push_back (std::move (level));
    }
}

void removeChildrenOfType (juce::ValueTree tree, const juce::Identifier& type, juce::UndoManager* undoManager)
{
    if (! tree.isValid())
        return;
    if (tree.getType() == type)
    {
        auto parent = tree.getParent();
        if (parent.isValid())
            parent.removeChild (tree, undoManager);
        return;
    }
    // Work list of nodes whose children are still to be looked at.
    std::vector<juce::ValueTree> work { tree };
    while (! work.empty())
    {
        auto node = std::move (work.back());
        work.pop_back();
        if (undoManager == nullptr)
        {
            removeChildrenWhere (node, [&type] (const juce::ValueTree& child) { return child.getType() == type; });
            for (int i = node.getNumChildren(); --i >= 0;)
                work.push_back (node.getChild (i));
            continue;
        }
        for (int i = node.getNumChildren(); --i >= 0;)
        {
            auto child = node.getChild (i);
            if (child.getType() == type)
                node.removeChild (i, undoManager);
            else
                work.push_back (child);
        }
    }
}

namespace
{
bool isNumberCharacter (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || c == ',' || c == '.' || c == ' ' || c == '+' || c == '-' || c == 'e';
}

bool isNumber (const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble() || v.isBool();
}
} // namespace

namespace
{
void restoreNumbersOfNode (juce::ValueTree node, const juce::ValueTree& referenceNode)
{
    for (int i = 0; i < node.getNumProperties(); ++i)
    {
        const auto name = node.getPropertyName (i);
        const auto& value = node[name];
        if (! value.isString())
            continue;
        const auto text = value.toString();
        const int length = text.length();
        if (length < 1 || length >= 64)
            continue;
        bool candidate = true;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (! isNumberCharacter (*p))
            {
                candidate = false;
                break;
            }
        if (! candidate)
            continue;

        const bool real = text.containsAnyOf (".,e");
        juce::var converted;
        if (real)
            converted = value.operator double();
        else
        {
            // Whole numbers beyond 32 bits (noise seeds, for one) come back as 64-bit values.
            const auto whole = text.getLargeIntValue();
            if (whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max())
                converted = (int) whole;
            else
                converted = (juce::int64) whole;
        }
        if (real && ! std::isfinite ((double) converted))
            continue; // "1e999" stays text
        const bool templateNumber = referenceNode.isValid() && isNumber (referenceNode[name]);
        if (templateNumber || converted.toString() == text)
            node.setProperty (name, converted, nullptr);
    }
}
} // namespace

void restoreNumericProperties (juce::ValueTree& tree, const juce::ValueTree& reference)
{
    if (! tree.isValid())
        return;
    // The reference node of each node is the one at the same path: found level by level in
    // one walk over both trees.
    const auto referenceTop = reference.isValid() && reference.getType() == tree.getType() ? reference : juce::ValueTree();

    std::vector<WalkLevel> levels;
    {
        WalkLevel top;
        top.sourceChildren = childrenOf (tree);
        top.counterpart = referenceTop;
        restoreNumbersOfNode (tree, referenceTop);
        levels.push_back (std::move (top));
    }
    while (! levels.empty())
    {
        auto& level = levels.back();
        if (level.next == level.sourceChildren.size())
        {
            levels.pop_back();
            continue;
        }
        const auto node = level.sourceChildren[level.next++];
        const auto type = node.getType();
        const int index = level.seen[typeKey (type)]++;
        const auto referenceNode = level.counterpartChildren.find (level.counterpart, type, index);
        auto children = childrenOf (node);
        restoreNumbersOfNode (node, referenceNode);
        if (children.empty())
            continue;
        WalkLevel next;
        next.sourceChildren = std::move (children);
        next.counterpart = referenceNode;
        levels.push_back (std::move (next));
    }
}

void stripFrameworkNodes (juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;
    // Reserved node types of the framework ("valranges" and "stringtables" are not part of the
    // identifier vocabulary, so they are named here).
    static const juce::Identifier valranges ("valranges"), stringtables ("stringtables");
    removeChildrenWhere (tree, [] (const juce::ValueTree& child)
    {
        const auto type = child.getType();
        return type == valranges || type == ids::guievents || type == stringtables || type == ids::globalparams;
    });
    removeChildrenOfType (tree, ids::vd, nullptr);
    removePropertyRecursively (tree, ids::vd, nullptr);
    removePropertyRecursively (tree, ids::presetundotimestamp, nullptr);
}

void removeUnwritableNames (juce::ValueTree& tree)
{
    forEachNode (tree, [] (const juce::ValueTree& constNode)
    {
        auto node = constNode;
        removeChildrenWhere (node, [] (const juce::ValueTree& child)
        {
            return ! juce::XmlElement::isValidXmlName (child.getType().toString());
        });
        for (int i = node.getNumProperties(); --i >= 0;)
        {
            const auto name = node.getPropertyName (i);
            const auto& value = node[name];
            if (! juce::XmlElement::isValidXmlName (name.toString())
                || (value.isDouble() && ! std::isfinite ((double) value)))
                node.removeProperty (name, nullptr);
        }
    });
}

//==================================================================================================
int compareFileNames (const juce::String& a, const juce::String& b)
{
    auto split = [] (const juce::String& path, juce::String& base, juce::String& extension)
    {
        const int start = juce::jmax (path.lastIndexOfChar ('\\'), path.lastIndexOfChar ('/')) + 1;
        const int dot = path.lastIndexOfChar ('.');
        base = start < dot ? path.substring (start, dot) : path.substring (start);
        extension = dot >= start ? path.substring (dot) : juce::String();
    };
    juce::String baseA, extA, baseB, extB;
    split (a, baseA, extA);
    split (b, baseB, extB);
    if (const int r = baseA.compareNatural (baseB, false); r != 0)
        return r;
    return extA.compareNatural (extB, false);
}
} // namespace kesh
