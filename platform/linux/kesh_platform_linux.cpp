// Linux: the per-user application-data folder follows the XDG base-directory convention, and
// an environment variable named by the product stands for the user's choice of data folder.
#include "platform/kesh_platform.h"

#include <cstdlib>

namespace kesh
{
namespace platform
{
namespace
{
juce::File absoluteFolderFromEnvironment (const char* name)
{
    if (name == nullptr || *name == 0)
        return {};
    const char* value = std::getenv (name);
    if (value == nullptr)
        return {};
    const auto text = juce::String::fromUTF8 (value).trim();
    if (! juce::File::isAbsolutePath (text) || ! text.startsWithChar ('/'))
        return {};
    return juce::File (text);
}
} // namespace

juce::File getUserApplicationDataFolder()
{
    if (auto xdg = absoluteFolderFromEnvironment ("XDG_CONFIG_HOME"); xdg != juce::File())
        return xdg;

    // JUCE resolves "~" from $HOME or the password database; without either the path it gives
    // is not absolute, and nothing may be created relative to the host's working folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto path = folder.getFullPathName();
    if (path.isEmpty() || ! path.startsWithChar ('/') || path == "/")
        return {};
    return folder;
}

juce::File getDataPathOverride (const juce::String&, const juce::String&, const juce::String& variable)
{
    return absoluteFolderFromEnvironment (variable.toRawUTF8());
}
} // namespace platform
} // namespace kesh
