// The framework's window on the operating system: the per-user folders that the plug-in keeps
// its settings and data in. A port replaces platform/<os>/kesh_platform_<os>.cpp.
#pragma once

#include <juce_core/juce_core.h>

namespace kesh
{
namespace platform
{
/** The user's per-user application-data folder (on Linux $XDG_CONFIG_HOME when it names an
    absolute path, else ~/.config), or an empty juce::File when none can be found (no home
    folder). Nothing is created. */
juce::File getUserApplicationDataFolder();

/** The folder the user has named to hold the product's data instead of the default one, or an
    empty juce::File when none is named. On Linux the environment variable `variable` (an
    absolute path); a port reads the user's setting for the maker's product. The caller checks
    that the folder exists. Nothing is created. */
juce::File getDataPathOverride (const juce::String& maker, const juce::String& product, const juce::String& variable);
} // namespace platform
} // namespace kesh
