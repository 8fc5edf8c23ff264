// Linux: the per-user application-data folder follows the XDG base-directory convention, and
// an environment variable named by the product stands for the user's choice of data folder.
#include "platform/kesh_platform.h"

// JUCE's window system (its X connection) is named by the error guard below.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace
{
PathKind kindOf (const struct stat& info)
{
    if (S_ISREG (info.st_mode))
        return PathKind::regularFile;
    return S_ISDIR (info.st_mode) ? PathKind::directory : PathKind::other;
}
} // namespace

PathKind getPathKind (const juce::File& file, juce::int64& size)
{
    size = 0;
    const auto path = file.getFullPathName();
    struct stat info {};
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0)
        return PathKind::missing;
    const auto kind = kindOf (info);
    if (kind == PathKind::regularFile)
        size = (juce::int64) info.st_size;
    return kind;
}

FileReadResult readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& contents)
{
    contents.reset();
    const auto path = file.getFullPathName();
    struct stat before {};
    if (path.isEmpty())
        return FileReadResult::missing;
    if (::stat (path.toRawUTF8(), &before) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileReadResult::missing : FileReadResult::unreadable;
    switch (kindOf (before))
    {
        case PathKind::directory: return FileReadResult::missing;
        case PathKind::other: return FileReadResult::notRegularFile; // never opened: a pipe would block, a device may act
        default: break;
    }
    if ((juce::uint64) before.st_size > (juce::uint64) maxBytes)
        return FileReadResult::tooLarge;

    // Opened without waiting: the path may have been replaced by a pipe since it was looked up.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileReadResult::missing : FileReadResult::unreadable;
    struct stat opened {};
    if (::fstat (fd, &opened) != 0 || ! S_ISREG (opened.st_mode))
    {
        ::close (fd);
        return FileReadResult::notRegularFile;
    }

    // At most maxBytes + 1 bytes: one more than the limit shows a file that grew past it.
    juce::MemoryBlock buffer (juce::jmin ((size_t) opened.st_size, maxBytes) + 1);
    size_t got = 0;
    auto result = FileReadResult::ok;
    for (;;)
    {
        if (got == buffer.getSize())
        {
            if (got > maxBytes)
            {
                result = FileReadResult::tooLarge;
                break;
            }
            buffer.setSize (juce::jmin (got * 2, maxBytes + 1));
        }
        const auto n = ::read (fd, static_cast<char*> (buffer.getData()) + got, buffer.getSize() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            result = FileReadResult::unreadable;
            break;
        }
        if (n == 0)
            break;
        got += (size_t) n;
    }
    ::close (fd);
    if (result != FileReadResult::ok)
        return result;
    buffer.setSize (got);
    contents = std::move (buffer);
    return FileReadResult::ok;
}

// The held-key query goes through JUCE's window system (before the Xlib headers below, whose
// KeyPress macro hides JUCE's class).
namespace
{
std::function<bool (juce::juce_wchar)>& keyStateQuery()
{
    static std::function<bool (juce::juce_wchar)> query;
    return query;
}
} // namespace

bool isCharacterKeyDown (juce::juce_wchar character)
{
    if (const auto& query = keyStateQuery())
        return query (character);
    return juce::KeyPress::isKeyCurrentlyDown ((int) character);
}

void setKeyStateQuery (std::function<bool (juce::juce_wchar)> query) { keyStateQuery() = std::move (query); }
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
//==================================================================================================
// The error guard. Errors of X requests are delivered to one process-wide handler; a host that
// installs none keeps Xlib's default one, which exits. Ours ignores what concerns the plug-in's
// own connection and hands everything else on unchanged.
namespace
{
Display* guardedConnection = nullptr;
XErrorHandler handlerBeforeGuard = nullptr;

int ignoreOwnWindowErrors (Display* display, XErrorEvent* event)
{
    if (display == guardedConnection)
        return 0;
    return handlerBeforeGuard != nullptr ? handlerBeforeGuard (display, event) : 0;
}

/** Takes the guard out when the framework shuts down (before JUCE closes its connection): errors
    of requests still under way are collected first, and the handler that was there before goes
    back in unless another one has replaced ours meanwhile. */
struct ErrorGuardRemoval : juce::DeletedAtShutdown
{
    ~ErrorGuardRemoval() override
    {
        if (guardedConnection != nullptr)
            XSync (guardedConnection, False);
        auto* current = XSetErrorHandler (handlerBeforeGuard);
        if (current != ignoreOwnWindowErrors)
            XSetErrorHandler (current);
        guardedConnection = nullptr;
        handlerBeforeGuard = nullptr;
        removal = nullptr;
    }
    static inline ErrorGuardRemoval* removal = nullptr;
};
} // namespace

void guardWindowSystemErrors()
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return; // no window system
    guardedConnection = display;
    auto* previous = XSetErrorHandler (ignoreOwnWindowErrors);
    if (previous != ignoreOwnWindowErrors)
        handlerBeforeGuard = previous; // first time, or the host replaced ours meanwhile
    if (ErrorGuardRemoval::removal == nullptr)
        ErrorGuardRemoval::removal = new ErrorGuardRemoval();
}

//==================================================================================================
juce::String getFolderIdentity (const juce::File& folder)
{
    struct stat info {};
    if (folder.getFullPathName().isEmpty() || ::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return juce::String ((juce::uint64) info.st_dev) + ":" + juce::String ((juce::uint64) info.st_ino);
}

juce::String getCommandKeyName() { return "Ctrl"; }

juce::String getFileManagerName() { return "file manager"; }

bool openFolderInFileManager (const juce::File& folder)
{
    // JUCE hands the path to the desktop's opener (xdg-open).
    return folder.isDirectory() && folder.startAsProcess();
}

void returnFreedMemory()
{
#if defined(__GLIBC__)
    ::malloc_trim (0);
#endif
}

//==================================================================================================
juce::File getModuleFile()
{
    Dl_info info {};
    if (::dladdr (reinterpret_cast<const void*> (&getModuleFile), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const auto path = juce::String::fromUTF8 (info.dli_fname);
    // A shared library is named by its full path; the main executable may be named as it was
    // started, relative to the working folder of that moment, which JUCE remembers.
    if (path.startsWithChar ('/'))
        return juce::File (path);
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

namespace
{
std::function<bool (const juce::File&)>& documentOpener()
{
    static std::function<bool (const juce::File&)> opener;
    return opener;
}

/** The first executable "name" along $PATH, or an empty string. */
std::string findInPath (const char* name)
{
    const char* path = std::getenv ("PATH");
    for (const auto& folder : juce::StringArray::fromTokens (juce::String::fromUTF8 (path != nullptr ? path : "/usr/bin:/bin"), ":", {}))
    {
        if (! folder.startsWithChar ('/'))
            continue;
        const auto candidate = (folder + "/" + name).toStdString();
        if (::access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
} // namespace

bool openDocument (const juce::File& file)
{
    if (const auto& opener = documentOpener())
        return opener (file);
    const auto document = file.getFullPathName().toStdString();
    const auto program = findInPath ("xdg-open");
    if (document.empty() || program.empty())
        return false;

    // Everything the child needs is ready before the fork: after it, in a process with other
    // threads, only async-signal-safe calls. The child starts the opener as a grandchild in a
    // session of its own and leaves at once, so the opener outlives nothing of ours and is
    // reaped by init; we only wait for the short-lived child.
    char* const argv[] = { const_cast<char*> (program.c_str()), const_cast<char*> (document.c_str()), nullptr };
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            const int quiet = ::open ("/dev/null", O_RDWR);
            if (quiet >= 0)
            {
                ::dup2 (quiet, 0);
                ::dup2 (quiet, 1);
                ::dup2 (quiet, 2);
            }
            ::execv (argv[0], argv);
            ::_exit (127);
        }
        ::_exit (grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

void setDocumentOpener (std::function<bool (const juce::File&)> opener) { documentOpener() = std::move (opener); }

} // namespace platform
} // namespace kesh
