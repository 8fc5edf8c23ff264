#pragma once

// What the framework knows of the product it runs: its name (the plug-in's name, the magic of
// its documents, its settings file and data folder), its maker (the folder above the product's),
// its version (written into saved documents), the extension of its preset files and the name
// of the environment variable that may move its data folder. The product hands it over once,
// when its first processor is built; folders, settings and documents are only touched after.

#include <juce_core/juce_core.h>

namespace kesh
{
struct ProductInfo
{
    juce::String name;                // "Reverb": plug-in name, document magic, "Reverb.settings"
    juce::String maker;               // folder above the product's in the per-user data folder
    juce::String version;             // "a.b.c"
    juce::String presetExtension;     // without the dot
    juce::String dataPathVariable;    // environment variable naming another data folder
};

/** Makes `info` the product of this process. The first call wins (every processor of a module
    is the same product); later calls with other values are ignored. Message thread. */
void setProductInfo (const ProductInfo& info);

/** The product of this process; empty fields until setProductInfo has run. Any thread. */
const ProductInfo& getProductInfo() noexcept;
} // namespace kesh
