#include "kesh/core/DocumentReader.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace kesh
{
namespace
{
// Strict UTF-8 (no overlong forms, surrogates or stray continuation bytes; NUL allowed only
// where the caller allows it). JUCE's own check does not look at continuation bytes, and its
// readers then step past the end of malformed text.
bool isStrictUtf8 (const uint8_t* p, const uint8_t* end)
{
    while (p < end)
    {
        const uint8_t c = *p++;
        if (c < 0x80)
            continue;
        int extra;
        uint32_t cp;
        if (c >= 0xc2 && c <= 0xdf) { extra = 1; cp = c & 0x1fu; }
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; cp = c & 0x0fu; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; cp = c & 0x07u; }
        else return false;
        if (end - p < extra)
            return false;
        for (int i = 0; i < extra; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3fu);
        }
        p += extra;
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
    }
    return true;
}

// Counts a document may not exceed (the readers refuse larger ones before they build a tree).
struct DocumentLimits
{
    size_t nodes, properties, propertiesPerNode;

    static DocumentLimits forDocuments() { return { document::maxNodes, document::maxProperties, document::maxPropertiesPerNode }; }
    static DocumentLimits none()
    {
        constexpr auto unlimited = std::numeric_limits<size_t>::max();
        return { unlimited, unlimited, unlimited };
    }
};

// A bounds-checked walk over JUCE's value-tree stream format:
//   tree  = type (NUL-terminated, non-empty), compressed int property count, per property a
//           NUL-terminated non-empty name and a var, compressed int child count, the children;
//   var   = compressed int size (bytes after it, >= 1), marker byte, payload of size - 1 bytes;
//           arrays hold a compressed int count and that many vars inside their payload.
class StreamChecker
{
public:
    StreamChecker (const uint8_t* d, size_t n, int depthLimit, const DocumentLimits& documentLimits)
        : data (d), end (d + n), maxDepth (depthLimit), limits (documentLimits)
    {
    }

    bool checkTree (int depth)
    {
        if (depth > maxDepth || ++nodes > limits.nodes || ! checkString (false))
            return false;
        int numProps = 0;
        if (! readCompressedInt (numProps) || numProps < 0 || (size_t) numProps > remaining()
            || (size_t) numProps > limits.propertiesPerNode || (properties += (size_t) numProps) > limits.properties)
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
        return isStrictUtf8 (begin, stop);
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
    DocumentLimits limits;
    size_t nodes = 0, properties = 0;
};

// A strict reader for the XML the plug-in writes (JUCE's XmlDocument is not safe on hostile
// input: it can loop forever or step past the end of malformed text). It accepts a declaration,
// comments and processing instructions around and inside elements, elements with attributes in
// double or single quotes, the five named entities and numeric character references, and skips
// text and CDATA content (a value tree has none). Everything else fails; so does nesting deeper
// than the limit. Attributes become properties as JUCE's fromXml makes them (text, or binary
// data for names that start with "base64:").
class XmlTreeReader
{
public:
    XmlTreeReader (const char* text, size_t n, int depthLimit, const DocumentLimits& documentLimits)
        : p (text), end (text + n), maxDepth (depthLimit), limits (documentLimits)
    {
    }

    juce::ValueTree read()
    {
        if (! skipMisc())
            return {};
        auto tree = readElement (0);
        if (! tree.isValid() || ! skipMisc() || p != end)
            return {};
        return tree;
    }

private:
    bool startsWith (const char* s) const
    {
        const size_t n = std::strlen (s);
        return (size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    bool skipPast (const char* terminator)
    {
        const size_t n = std::strlen (terminator);
        for (const char* q = p; (size_t) (end - q) >= n; ++q)
            if (std::memcmp (q, terminator, n) == 0)
            {
                p = q + n;
                return true;
            }
        return false;
    }

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }

    // Whitespace, comments and processing instructions (the declaration among them).
    bool skipMisc()
    {
        for (;;)
        {
            skipSpace();
            if (startsWith ("<?")) { if (! skipPast ("?>")) return false; }
            else if (startsWith ("<!--")) { if (! skipPast ("-->")) return false; }
            else return true;
        }
    }

    static bool isNameStart (unsigned char c) { return std::isalpha (c) || c == '_' || c == ':' || c >= 0x80; }
    static bool isNameChar (unsigned char c) { return isNameStart (c) || std::isdigit (c) || c == '-' || c == '.'; }

    juce::String readName()
    {
        const char* start = p;
        if (p >= end || ! isNameStart ((unsigned char) *p))
            return {};
        while (p < end && isNameChar ((unsigned char) *p))
            ++p;
        return juce::String::fromUTF8 (start, (int) (p - start));
    }

    bool readAttributeValue (juce::String& value)
    {
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        juce::MemoryOutputStream out;
        while (p < end && *p != quote)
        {
            if (*p == '<')
                return false;
            if (*p != '&')
            {
                out.writeByte (*p++);
                continue;
            }
            const char* semicolon = static_cast<const char*> (std::memchr (p, ';', (size_t) juce::jmin<ptrdiff_t> (end - p, 12)));
            if (semicolon == nullptr)
                return false;
            const std::string entity (p + 1, semicolon);
            p = semicolon + 1;
            if (entity == "amp") out.writeByte ('&');
            else if (entity == "lt") out.writeByte ('<');
            else if (entity == "gt") out.writeByte ('>');
            else if (entity == "quot") out.writeByte ('"');
            else if (entity == "apos") out.writeByte ('\'');
            else if (entity.size() >= 2 && entity[0] == '#')
            {
                const bool hex = entity[1] == 'x';
                uint32_t code = 0;
                const size_t first = hex ? 2 : 1;
                if (entity.size() <= first || entity.size() - first > 8)
                    return false;
                for (size_t i = first; i < entity.size(); ++i)
                {
                    const auto c = (unsigned char) entity[i];
                    const int digit = std::isdigit (c) ? c - '0' : (hex && std::isxdigit (c) ? (std::tolower (c) - 'a' + 10) : -1);
                    if (digit < 0)
                        return false;
                    code = code * (hex ? 16u : 10u) + (uint32_t) digit;
                }
                if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                    return false;
                char utf8[4];
                const auto n = juce::CharPointer_UTF8 (utf8).getBytesRequiredFor ((juce::juce_wchar) code);
                juce::CharPointer_UTF8 writer (utf8);
                writer.write ((juce::juce_wchar) code);
                out.write (utf8, n);
            }
            else
                return false;
        }
        if (p >= end)
            return false;
        ++p;
        value = out.toUTF8();
        return true;
    }

    juce::ValueTree readElement (int depth)
    {
        if (depth > maxDepth || ++nodes > limits.nodes || ! startsWith ("<"))
            return {};
        ++p;
        const auto name = readName();
        if (name.isEmpty())
            return {};
        juce::ValueTree tree { juce::Identifier (name) };
        size_t attributes = 0;

        for (;;) // attributes
        {
            const char* before = p;
            skipSpace();
            if (startsWith ("/>")) { p += 2; return tree; }
            if (startsWith (">")) { ++p; break; }
            if (p == before)
                return {};
            const auto attribute = readName();
            if (attribute.isEmpty() || ++attributes > limits.propertiesPerNode || ++properties > limits.properties)
                return {};
            skipSpace();
            if (! startsWith ("="))
                return {};
            ++p;
            skipSpace();
            juce::String value;
            if (! readAttributeValue (value))
                return {};
            juce::MemoryBlock binary;
            if (attribute.startsWith ("base64:") && attribute.length() > 7 && binary.fromBase64Encoding (value))
                tree.setProperty (attribute.substring (7), binary, nullptr);
            else
                tree.setProperty (attribute, value, nullptr);
        }

        for (;;) // content
        {
            while (p < end && *p != '<')
                ++p; // text: a value tree keeps none
            if (p >= end)
                return {};
            if (startsWith ("</"))
            {
                p += 2;
                if (readName() != name)
                    return {};
                skipSpace();
                if (! startsWith (">"))
                    return {};
                ++p;
                return tree;
            }
            if (startsWith ("<!--")) { if (! skipPast ("-->")) return {}; continue; }
            if (startsWith ("<![CDATA[")) { if (! skipPast ("]]>")) return {}; continue; }
            if (startsWith ("<?")) { if (! skipPast ("?>")) return {}; continue; }
            if (startsWith ("<!"))
                return {}; // document type declarations and entities: never written by the plug-in
            auto child = readElement (depth + 1);
            if (! child.isValid())
                return {};
            tree.appendChild (child, nullptr);
        }
    }

    const char* p;
    const char* end;
    int maxDepth;
    DocumentLimits limits;
    size_t nodes = 0, properties = 0;
};
} // namespace

bool isWellFormedValueTreeStream (const void* data, size_t numBytes, int maxDepth)
{
    if (data == nullptr || numBytes == 0)
        return false;
    StreamChecker checker (static_cast<const uint8_t*> (data), numBytes, maxDepth, DocumentLimits::none());
    return checker.checkTree (0);
}

juce::ValueTree readPluginDataDocument (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > document::maxBytes)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    if (numBytes >= 5 && std::memcmp (bytes, "<?xml", 5) == 0)
    {
        // The plug-in writes UTF-8 text without NUL characters; anything else is refused.
        const auto* first = reinterpret_cast<const uint8_t*> (bytes);
        if (! isStrictUtf8 (first, first + numBytes) || std::memchr (bytes, 0, numBytes) != nullptr)
            return {};
        return XmlTreeReader (bytes, numBytes, document::maxDepth, DocumentLimits::forDocuments()).read();
    }
    StreamChecker checker (static_cast<const uint8_t*> (data), numBytes, document::maxDepth, DocumentLimits::forDocuments());
    if (! checker.checkTree (0))
        return {};
    juce::MemoryInputStream in (data, numBytes, false);
    return juce::ValueTree::readFromStream (in);
}

juce::ValueTree readXmlText (const void* data, size_t numBytes, int maxDepth)
{
    if (data == nullptr || numBytes == 0 || numBytes > document::maxBytes)
        return {};
    const auto* first = static_cast<const uint8_t*> (data);
    if (! isStrictUtf8 (first, first + numBytes) || std::memchr (data, 0, numBytes) != nullptr)
        return {};
    return XmlTreeReader (static_cast<const char*> (data), numBytes, maxDepth, DocumentLimits::forDocuments()).read();
}
} // namespace kesh
