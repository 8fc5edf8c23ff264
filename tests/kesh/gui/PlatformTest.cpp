// The window-system query of the platform layer against the X server of the test run.
#include "platform/kesh_platform.h"

#include "GuiTestSupport.h"

#include <cstdlib>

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


// The document opener starts the desktop's opener (xdg-open along PATH) with the file and
// returns at once; without one on PATH it reports failure. Stand-ins on PATH record their call.
TEST (Platform, DocumentOpenerStartsXdgOpenDetached)
{
    const juce::String path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    const auto folder = juce::File::createTempFile ("opener");
    ASSERT_TRUE (folder.createDirectory());
    const auto record = folder.getChildFile ("opened.txt");
    const auto document = folder.getChildFile ("A Manual.pdf");
    document.replaceWithText ("%PDF-1.4");

    ::setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    EXPECT_FALSE (kesh::platform::openDocument (document)) << "no xdg-open on PATH";

    const auto script = folder.getChildFile ("xdg-open");
    script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > '" + record.getFullPathName() + "'\n", false, false, "\n");
    script.setExecutePermission (true);
    EXPECT_TRUE (kesh::platform::openDocument (document));
    EXPECT_TRUE (guitest::pumpUntil ([&] { return record.loadFileAsString() == document.getFullPathName(); }, 5000))
        << record.loadFileAsString();

    // An injected opener takes the call instead.
    juce::File seen;
    kesh::platform::setDocumentOpener ([&] (const juce::File& f) { seen = f; return true; });
    record.deleteFile();
    EXPECT_TRUE (kesh::platform::openDocument (document));
    EXPECT_EQ (seen, document);
    kesh::platform::setDocumentOpener ({});
    ::setenv ("PATH", path.toRawUTF8(), 1);
    guitest::pump (50);
    EXPECT_FALSE (record.exists());
    folder.deleteRecursively();

    // The module of this code is the test program (linked in, not loaded).
    EXPECT_EQ (kesh::platform::getModuleFile(), juce::File::getSpecialLocation (juce::File::currentExecutableFile));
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
