#pragma once

// The strict reader of the documents the plug-in loads: host state and preset files (XML text or
// JUCE's binary value-tree stream) and other XML files such as colour schemes. These bytes come
// from anywhere (a damaged project, a preset from the web, a fuzzer), and JUCE's own readers trust
// them: they step past the end of malformed UTF-8, follow any nesting depth on the stack and
// allocate what a count in the stream claims. The reader checks every byte before a tree is built,
// so corrupt, truncated, hostile or oversized input gives an invalid tree instead of a crash or an
// unbounded allocation, and it bounds the size of what it builds, so that no document keeps a host
// waiting for long.

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace kesh
{
namespace document
{
constexpr size_t maxBytes = 16u << 20;                // larger documents are refused
constexpr int maxDepth = 64;                          // deeper trees are refused
// Larger counts are refused. Loading takes time in proportion to the nodes and properties, except
// that JUCE finds a node's property by name in a list, so setting all n properties of one node
// takes time in n squared: the count per node bounds that. Real documents hold a few thousand
// nodes and a few hundred properties on the largest node.
constexpr size_t maxNodes = 100000;
constexpr size_t maxProperties = 250000;
constexpr size_t maxPropertiesPerNode = 1024;
} // namespace document

/** Reads a document: XML when it starts with "<?xml", else a value-tree stream. An invalid tree
    for anything malformed, truncated, nested deeper than document::maxDepth, larger than
    document::maxBytes or with more nodes or properties than document::maxNodes,
    document::maxProperties and document::maxPropertiesPerNode allow; XML with a document type
    declaration (entities) is refused. */
juce::ValueTree readPluginDataDocument (const void* data, size_t numBytes);

/** Reads any XML text with the same strict reader (UTF-8 without NUL, at most document::maxBytes,
    elements nested at most maxDepth deep; attributes become properties); an invalid tree for
    anything else. For other files the plug-in reads, such as colour schemes. */
juce::ValueTree readXmlText (const void* data, size_t numBytes, int maxDepth);

/** True when the bytes are one well-formed value-tree stream (checked without allocating more
    than the input's size). Counts nodes and properties without a limit. */
bool isWellFormedValueTreeStream (const void* data, size_t numBytes, int maxDepth);
} // namespace kesh
