// Test runner of the editor side. These tests need a display (ctest runs them under xvfb-run):
// without one the run fails instead of skipping anything.
#include "lumiro/LumiroAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
// Hosts install an X error handler of their own; without one, Xlib ends the process on the
// first error (JUCE installs its handler only in stand-alone applications).
int reportXError (Display*, XErrorEvent* event)
{
    if (event->error_code == BadAtom)
        return 0; // JUCE asks for window-manager atoms that Xvfb without a window manager lacks
    std::fprintf (stderr, "gui_tests: X error %d (request %d)\n", (int) event->error_code, (int) event->request_code);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    kesh::setProductInfo (LumiroAudioProcessor::productInfo());
    if (! ::testing::GTEST_FLAG (list_tests))
    {
        Display* display = XOpenDisplay (nullptr);
        if (display == nullptr)
        {
            std::fprintf (stderr, "gui_tests: no X display (run under xvfb-run -a)\n");
            return 1;
        }
        XCloseDisplay (display);
    }
    XSetErrorHandler (reportXError);
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
