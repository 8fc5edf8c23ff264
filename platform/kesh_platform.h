// The framework's window on the operating system: the per-user folders that the plug-in keeps
// its settings and data in, and the one window-system query of the editor. A port replaces platform/<os>/kesh_platform_<os>.cpp.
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

/** The folder the user has named to hold the plug-in's data instead of the default one, or an
    empty juce::File when none is named. On Linux the environment variable "LUMIRO_DATA_PATH";
    the caller checks that the folder exists. Nothing is created. */
juce::File getDataPathOverride();

/** True when the window that has the user's attention (the active window) belongs to another
    process. False when that cannot be told: no window system, no active window, or an active
    window that does not name its process. On Linux (X11): the _NET_WM_PID of the root window's
    _NET_ACTIVE_WINDOW differs from this process's id. Message thread. */
bool isWindowOfAnotherProcessInFront();
} // namespace platform
} // namespace kesh
