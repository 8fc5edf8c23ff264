// The framework's window on the operating system: the per-user folders that the plug-in keeps
// its settings and data in, bounded reads of the files it loads, and the one window-system query
// of the editor. A port replaces platform/<os>/kesh_platform_<os>.cpp.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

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

/** What a path names, looked up without opening it (symbolic links are followed). */
enum class PathKind
{
    missing,
    directory,
    regularFile,
    other // a device, pipe or socket: nothing the plug-in reads
};

/** The kind of what the path names and, for a regular file, its size in bytes (else 0). */
PathKind getPathKind (const juce::File& file, juce::int64& size);

enum class FileReadResult
{
    ok,
    missing,        // nothing there, or a folder
    notRegularFile, // a device, pipe or socket
    tooLarge,       // more than the limit
    unreadable
};

/** Reads a whole regular file of at most maxBytes bytes into contents (emptied on failure).
    Anything but a regular file is refused without reading a byte and without waiting (the
    path is looked up before it is opened, and opened so that it never blocks); a file that
    grows past the limit is refused after at most maxBytes + 1 bytes. */
FileReadResult readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& contents);

/** True while the key that types the character (in the current keyboard layout) is held down at
    this moment. On Linux: juce::KeyPress::isKeyCurrentlyDown for the character. Message thread. */
bool isCharacterKeyDown (juce::juce_wchar character);

/** Replaces the key-state query of isCharacterKeyDown (tests inject the keys they hold); an empty
    function restores the system's query. Message thread. */
void setKeyStateQuery (std::function<bool (juce::juce_wchar)> query);

/** True when the window that has the user's attention (the active window) belongs to another
    process. False when that cannot be told: no window system, no active window, or an active
    window that does not name its process. On Linux (X11): the _NET_WM_PID of the root window's
    _NET_ACTIVE_WINDOW differs from this process's id. Message thread. */
bool isWindowOfAnotherProcessInFront();

/** Keeps the window system's complaints about the plug-in's own windows from ending the host.
    A host may destroy its window, and the editor's window inside it, before it removes the
    editor (whose teardown then still speaks of that window), and without a window manager some
    window properties name atoms that do not exist. On Linux (X11) an error handler goes in
    front of the process's one (Xlib's default handler exits the process): errors on the
    connection of the plug-in's windows (JUCE's) are ignored, all others are passed on to the
    handler that was there before. Called by every editor the host opens; installed once, and
    taken out again when the framework shuts down. Message thread. */
void guardWindowSystemErrors();

/** A text that is equal for two paths exactly when they name the same folder (links followed),
    for finding a folder that a link leads back into; empty when the folder cannot be looked up.
    On Linux the device and inode numbers. */
juce::String getFolderIdentity (const juce::File& folder);

/** How the command modifier (JUCE's commandModifier: Ctrl on Linux and Windows) is called in
    shortcut texts: "Ctrl". */
juce::String getCommandKeyName();

/** The file of the plug-in module this code runs in (the shared library, or the executable it
    is linked into); empty when it cannot be told. On Linux the path the loader has for it. */
juce::File getModuleFile();

/** Opens a document with the desktop's application for its type (on Linux `xdg-open`, started
    detached: nothing is waited for and no child process is left behind); false when no opener
    can be started. Message thread. */
bool openDocument (const juce::File& file);

/** Replaces the launcher of openDocument (tests record what would be opened); an empty function
    restores the desktop's. Message thread. */
void setDocumentOpener (std::function<bool (const juce::File&)> opener);

/** How the user's file manager is called in menu texts ("file manager" on Linux, "explorer" on
    Windows). */
juce::String getFileManagerName();

/** Opens a folder in the user's file manager; false when that cannot be started. */
bool openFolderInFileManager (const juce::File& folder);

/** Hands the memory that the process has freed but the C runtime keeps for later back to the
    operating system, so that storage let go of stops counting as resident (a prepare that made
    its storage anew calls it). On Linux (glibc) malloc_trim(0). Never on the audio thread. */
void returnFreedMemory();
} // namespace platform
} // namespace kesh
