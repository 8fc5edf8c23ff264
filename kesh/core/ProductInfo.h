#pragma once

// What the framework knows of the product it runs: its name (the plug-in's name, the magic of
// its documents, its settings file and data folder, the product named in messages), its maker
// (the folder above the product's), its version (written into saved documents), the extension of
// its preset files, the name of the environment variable that may move its data folder and the
// font files of the editor's typeface family. The product hands it over once, when its first
// processor is built; folders, settings, documents and editors are only touched after.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace kesh
{
struct ProductInfo
{
    /** A font file the product embeds (static data; null when there is none). */
    struct Face
    {
        const void* data = nullptr;
        size_t size = 0;
    };

    juce::String name;                // "Reverb": plug-in name, document magic, "Reverb.settings"
    juce::String maker;               // folder above the product's in the per-user data folder
    juce::String version;             // "a.b.c"
    juce::String presetExtension;     // without the dot
    juce::String dataPathVariable;    // environment variable naming another data folder
    Face regularFace, boldFace;       // the editor's typeface family; without, JUCE's sans-serif
};

/** Makes `info` the product of this process. The first call wins (every processor of a module
    is the same product); later calls with other values are ignored. Message thread. */
void setProductInfo (const ProductInfo& info);

/** The product of this process; empty fields until setProductInfo has run. Any thread. */
const ProductInfo& getProductInfo() noexcept;
} // namespace kesh
