#include "kesh/core/PluginDataFile.h"

#include "kesh/core/DataTree.h"
#include "kesh/core/Identifiers.h"

#include <cstring>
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
} // namespace

void mergePluginData (juce::ValueTree& destination, const juce::ValueTree& source, juce::UndoManager* undoManager)
{
    if (! destination.isValid() || ! source.isValid())
        return;
    forEachNode (source, [&] (const juce::ValueTree& node)
    {
        auto path = getNodePath (node, source);
        auto target = findNodeByPath (path, destination);
        if (target.isValid())
        {
            for (int i = 0; i < node.getNumProperties(); ++i)
            {
                const auto name = node.getPropertyName (i);
                target.setProperty (name, node[name], undoManager);
            }
            return;
        }
        path.pop_back();
        auto parent = findNodeByPath (path, destination);
        if (! parent.isValid())
            return;
        juce::ValueTree created (node.getType());
        created.copyPropertiesFrom (node, nullptr);
        parent.appendChild (created, undoManager);
    });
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

void restoreNumericProperties (juce::ValueTree& tree, const juce::ValueTree& reference)
{
    forEachNode (tree, [&] (const juce::ValueTree& constNode)
    {
        auto node = constNode;
        juce::ValueTree referenceNode;
        if (reference.isValid())
            referenceNode = findNodeByPath (getNodePath (node, tree), reference);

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
            const juce::var converted = real ? juce::var (value.operator double()) : juce::var (value.operator int());
            const bool templateNumber = referenceNode.isValid() && isNumber (referenceNode[name]);
            if (templateNumber || converted.toString() == text)
                node.setProperty (name, converted, nullptr);
        }
    });
}

void stripFrameworkNodes (juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;
    // Reserved node types of the framework ("valranges" and "stringtables" are not part of the
    // identifier vocabulary, so they are named here).
    static const juce::Identifier valranges ("valranges"), stringtables ("stringtables");
    for (const auto* type : { &valranges, &ids::guievents, &stringtables, &ids::globalparams })
        for (int i = tree.getNumChildren(); --i >= 0;)
            if (tree.getChild (i).getType() == *type)
                tree.removeChild (i, nullptr);
    removeChildrenOfType (tree, ids::vd, nullptr);
    removePropertyRecursively (tree, ids::vd, nullptr);
    removePropertyRecursively (tree, ids::presetundotimestamp, nullptr);
}

void removeUnwritableNames (juce::ValueTree& tree)
{
    forEachNode (tree, [] (const juce::ValueTree& constNode)
    {
        auto node = constNode;
        for (int i = node.getNumChildren(); --i >= 0;)
            if (! juce::XmlElement::isValidXmlName (node.getChild (i).getType().toString()))
                node.removeChild (i, nullptr);
        for (int i = node.getNumProperties(); --i >= 0;)
        {
            const auto name = node.getPropertyName (i);
            if (! juce::XmlElement::isValidXmlName (name.toString()))
                node.removeProperty (name, nullptr);
        }
    });
}

//==================================================================================================
namespace
{
// A bounds-checked walk over JUCE's value-tree stream format:
//   tree  = type (NUL-terminated, non-empty), compressed int property count, per property a
//           NUL-terminated non-empty name and a var, compressed int child count, the children;
//   var   = compressed int size (bytes after it, >= 1), marker byte, payload of size - 1 bytes;
//           arrays hold a compressed int count and that many vars inside their payload.
class StreamChecker
{
public:
    StreamChecker (const uint8_t* d, size_t n, int depthLimit) : data (d), end (d + n), maxDepth (depthLimit) {}

    bool checkTree (int depth)
    {
        if (depth > maxDepth || ! checkString (false))
            return false;
        int numProps = 0;
        if (! readCompressedInt (numProps) || numProps < 0 || (size_t) numProps > remaining())
            return false;
        for (int i = 0; i < numProps; ++i)
            if (! checkString (false) || ! checkVar (depth + 1, end))
                return false;
        int numChildren = 0;
        if (! readCompressedInt (numChildren) || numChildren < 0 || (size_t) numChildren > remaining())
            return false;
        for (int i = 0; i < numChildren; ++i)
            if (! checkTree (depth + 1))
                return false;
        return true;
    }

private:
    size_t remaining() const { return (size_t) (end - data); }

    bool readCompressedInt (int& value)
    {
        if (data >= end)
            return false;
        const uint8_t sizeByte = *data++;
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || (size_t) numBytes > remaining())
            return false;
        uint32_t v = 0;
        for (int i = 0; i < numBytes; ++i)
            v |= (uint32_t) data[i] << (8 * i);
        data += numBytes;
        if (v > 0x7fffffffu)
            return false;
        value = (sizeByte & 0x80) ? -(int) v : (int) v;
        return true;
    }

    bool checkString (bool mayBeEmpty)
    {
        const void* nul = std::memchr (data, 0, remaining());
        if (nul == nullptr)
            return false;
        const auto* stop = static_cast<const uint8_t*> (nul);
        if (stop == data && ! mayBeEmpty)
            return false;
        if (! isUtf8 (data, stop))
            return false;
        data = stop + 1;
        return true;
    }

    // Texts must be valid UTF-8: JUCE keeps invalid bytes, which no XML reader takes back.
    static bool isUtf8 (const uint8_t* begin, const uint8_t* stop)
    {
        return juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (begin), (int) (stop - begin));
    }

    bool checkVar (int depth, const uint8_t* limit)
    {
        if (depth > maxDepth)
            return false;
        int numBytes = 0;
        if (! readCompressedInt (numBytes) || numBytes < 1 || numBytes > limit - data)
            return false;
        const uint8_t* payloadEnd = data + numBytes;
        const uint8_t marker = *data++;
        const size_t payload = (size_t) numBytes - 1;
        switch (marker)
        {
            case 1: if (payload != 4) return false; break;   // int
            case 2: case 3: case 9: if (payload != 0) return false; break; // bools, undefined
            case 4: case 6: if (payload != 8) return false; break; // double, int64
            case 5:                                           // string: UTF-8, NUL-terminated
                if (payload == 0 || ! isUtf8 (data, payloadEnd - 1) || payloadEnd[-1] != 0
                    || std::memchr (data, 0, payload - 1) != nullptr)
                    return false;
                break;
            case 8: break;                                    // binary: any bytes
            case 7:                                           // array
            {
                const auto* saved = end;
                end = payloadEnd;
                int count = 0;
                bool ok = readCompressedInt (count) && count >= 0 && (size_t) count <= remaining();
                for (int i = 0; ok && i < count; ++i)
                    ok = checkVar (depth + 1, payloadEnd);
                end = saved;
                if (! ok || data != payloadEnd)
                    return false;
                return true;
            }
            default: return false;
        }
        data = payloadEnd;
        return true;
    }

    const uint8_t* data;
    const uint8_t* end;
    int maxDepth;
};

// Deepest element nesting of an XML text, counted over tags outside comments, CDATA and quoted
// attribute values; -1 when the text carries a document type declaration.
int xmlNestingDepth (const char* text, size_t n)
{
    int depth = 0, deepest = 0;
    for (size_t i = 0; i < n; ++i)
    {
        if (text[i] != '<')
            continue;
        const char* rest = text + i + 1;
        const size_t left = n - i - 1;
        auto startsWith = [&] (const char* s) { return left >= std::strlen (s) && std::memcmp (rest, s, std::strlen (s)) == 0; };
        if (startsWith ("!--") || startsWith ("![CDATA["))
        {
            const char* close = startsWith ("!--") ? "-->" : "]]>";
            const char* found = nullptr;
            for (size_t j = i + 1; j + 3 <= n; ++j)
                if (std::memcmp (text + j, close, 3) == 0) { found = text + j; break; }
            if (found == nullptr)
                return deepest;
            i = (size_t) (found - text) + 2;
            continue;
        }
        if (startsWith ("!"))
            return -1; // <!DOCTYPE, <!ENTITY: never written by the plug-in
        if (startsWith ("?"))
            continue;
        const bool closing = startsWith ("/");
        // find the end of the tag, skipping quoted values
        size_t j = i + 1;
        char quote = 0;
        for (; j < n; ++j)
        {
            const char c = text[j];
            if (quote != 0) { if (c == quote) quote = 0; }
            else if (c == '"' || c == '\'') quote = c;
            else if (c == '>') break;
        }
        const bool selfClosing = j < n && j > i + 1 && text[j - 1] == '/';
        if (closing)
            --depth;
        else if (! selfClosing)
            deepest = std::max (deepest, ++depth);
        else
            deepest = std::max (deepest, depth + 1);
        i = j;
    }
    return deepest;
}
} // namespace

bool isWellFormedValueTreeStream (const void* data, size_t numBytes, int maxDepth)
{
    if (data == nullptr || numBytes == 0)
        return false;
    StreamChecker checker (static_cast<const uint8_t*> (data), numBytes, maxDepth);
    return checker.checkTree (0);
}

juce::ValueTree readPluginDataDocument (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > document::maxBytes)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    if (numBytes >= 5 && std::memcmp (bytes, "<?xml", 5) == 0)
    {
        // JUCE's XML reader walks text as UTF-8 without bounds checks: refuse anything else.
        if (! juce::CharPointer_UTF8::isValidString (bytes, (int) numBytes))
            return {};
        const int depth = xmlNestingDepth (bytes, numBytes);
        if (depth < 0 || depth > document::maxDepth)
            return {};
        auto xml = juce::parseXML (juce::String::fromUTF8 (bytes, (int) numBytes));
        if (xml == nullptr)
            return {};
        return juce::ValueTree::fromXml (*xml);
    }
    if (! isWellFormedValueTreeStream (data, numBytes, document::maxDepth))
        return {};
    juce::MemoryInputStream in (data, numBytes, false);
    return juce::ValueTree::readFromStream (in);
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
