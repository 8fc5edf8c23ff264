// Linux: the per-user application-data folder follows the XDG base-directory convention, and
// the environment variable LUMIRO_DATA_PATH stands for the user's choice of data folder.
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

juce::File getDataPathOverride()
{
    return absoluteFolderFromEnvironment ("LUMIRO_DATA_PATH");
}
} // namespace platform
} // namespace kesh

//==================================================================================================
// The active window: asked of the X server on a connection of our own (JUCE's is private to it),
// opened on first use and kept. Errors (a window that went away between the two queries) are
// caught by a handler installed for the duration of the query, so Xlib's default handler never
// ends the host.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

namespace kesh
{
namespace platform
{
namespace
{
bool queryFailed = false;

int noteXError (Display*, XErrorEvent*)
{
    queryFailed = true;
    return 0;
}

Display* activeWindowConnection()
{
    static Display* display = [] { return XOpenDisplay (nullptr); }();
    return display;
}

/** The first 32-bit item of a window property of the given type, or false. */
bool readCardinalProperty (Display* display, Window window, Atom property, Atom type, unsigned long& value)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, bytesAfter = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty (display, window, property, 0, 1, False, type, &actualType,
                                           &actualFormat, &items, &bytesAfter, &data);
    bool ok = status == Success && actualType == type && actualFormat == 32 && items >= 1 && data != nullptr;
    if (ok)
        value = *reinterpret_cast<unsigned long*> (data); // format 32 items are longs in Xlib
    if (data != nullptr)
        XFree (data);
    return ok;
}
} // namespace

bool isWindowOfAnotherProcessInFront()
{
    auto* display = activeWindowConnection();
    if (display == nullptr)
        return false;

    auto* previous = XSetErrorHandler (noteXError);
    queryFailed = false;
    bool other = false;
    const Atom activeAtom = XInternAtom (display, "_NET_ACTIVE_WINDOW", True);
    const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", True);
    unsigned long active = 0, pid = 0;
    if (activeAtom != None && pidAtom != None
        && readCardinalProperty (display, DefaultRootWindow (display), activeAtom, XA_WINDOW, active) && active != 0
        && readCardinalProperty (display, (Window) active, pidAtom, XA_CARDINAL, pid) && pid != 0)
        other = pid != (unsigned long) ::getpid();
    XSync (display, False);
    XSetErrorHandler (previous);
    return other && ! queryFailed;
}
} // namespace platform
} // namespace kesh
