// The window-system query of the platform layer against the X server of the test run.
#include "platform/kesh_platform.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

// Xlib's macros (KeyPress, None, ...) clash with JUCE's names: included last, used only here.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

// The platform query against the X server: the active window's _NET_WM_PID decides.
TEST (Platform, ActiveWindowQueryReadsTheActiveWindowsProcess)
{
    auto p = guitest::makeProcessor();
    guitest::EditorWindow e (*p, true);
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const Window root = DefaultRootWindow (display);
    const Atom active = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
    const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    auto setActive = [&] (Window w)
    {
        const unsigned long value = w;
        XChangeProperty (display, root, active, XA_WINDOW, 32, PropModeReplace, (const unsigned char*) &value, 1);
        XSync (display, False);
    };

    XDeleteProperty (display, root, active);
    XSync (display, False);
    EXPECT_FALSE (kesh::platform::isWindowOfAnotherProcessInFront()); // no active window

    const Window other = XCreateSimpleWindow (display, root, 0, 0, 10, 10, 0, 0, 0);
    const unsigned long otherPid = (unsigned long) ::getpid() + 100000;
    XChangeProperty (display, other, pidAtom, XA_CARDINAL, 32, PropModeReplace, (const unsigned char*) &otherPid, 1);
    setActive (other);
    EXPECT_TRUE (kesh::platform::isWindowOfAnotherProcessInFront());

    setActive ((Window) (juce::pointer_sized_uint) e->getPeer()->getNativeHandle()); // JUCE's window names this process
    EXPECT_FALSE (kesh::platform::isWindowOfAnotherProcessInFront());

    const Window unnamed = XCreateSimpleWindow (display, root, 0, 0, 10, 10, 0, 0, 0);
    setActive (unnamed);
    EXPECT_FALSE (kesh::platform::isWindowOfAnotherProcessInFront()); // no pid: unreadable

    setActive (other);
    XDestroyWindow (display, other);
    XSync (display, False);
    EXPECT_FALSE (kesh::platform::isWindowOfAnotherProcessInFront()); // a window that is gone

    XDestroyWindow (display, unnamed);
    XDeleteProperty (display, root, active);
    XCloseDisplay (display);
}


// The held-key query: an injected query answers for the keys; without one the window system is
// asked (no key is held under the test display).
TEST (Platform, HeldKeyQueryCanBeInjected)
{
    EXPECT_FALSE (kesh::platform::isCharacterKeyDown ('w'));
    kesh::platform::setKeyStateQuery ([] (juce::juce_wchar c) { return c == 'w'; });
    EXPECT_TRUE (kesh::platform::isCharacterKeyDown ('w'));
    EXPECT_FALSE (kesh::platform::isCharacterKeyDown ('q'));
    kesh::platform::setKeyStateQuery ({});
    EXPECT_FALSE (kesh::platform::isCharacterKeyDown ('w'));
}
