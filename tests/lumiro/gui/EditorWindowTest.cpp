// The real processor with the test editor on the desktop: snapshots at scales 1 and 2, and an
// allocation-free audio thread while the editor redraws at 250 Hz.
#include "kesh/core/Identifiers.h"
#include "lumiro/LumiroAudioProcessor.h"

#include "tests/kesh/gui/GuiTestSupport.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (EditorWindow, OpensOnTheDesktopAndSnapshots)
{
    auto p = guitest::makeProcessor();
    guitest::EditorWindow e (*p, true);
    ASSERT_TRUE (e->isShowing());
    ASSERT_NE (e->getPeer(), nullptr);
    for (const float scale : { 1.0f, 2.0f })
    {
        // The editor is 400 by 300 logical pixels, so the snapshot at scale 2 must be 800 by 600.
        const auto image = e->createComponentSnapshot (e->getLocalBounds(), true, scale);
        EXPECT_EQ (image.getWidth(), (int) (400 * scale));
        EXPECT_EQ (image.getHeight(), (int) (300 * scale));
        const auto file = guitest::writeScreenshot (image, "test-editor-x" + juce::String ((int) scale));
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_GT (file.getSize(), 1000);
        // The background is the scheme's "backgroundmiddle".
        EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xffbebebeu);
    }
}

TEST (EditorWindow, ProcessAllocatesNothingWhileTheEditorRedrawsAt250Hz)
{
    auto p = guitest::makeProcessor();
    auto settings = p->getPluginData().getChildWithName (kesh::ids::globalparams);
    const auto saved = settings[kesh::ids::guirate];
    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);

    guitest::EditorWindow e (*p, true);
    // Set with the editor already open: 1000 ms / 250 gives the 4 ms interval checked next, with
    // no turn of the message loop in between.
    settings.setProperty (kesh::ids::guirate, 250, nullptr);
    ASSERT_EQ (e->getTimerInterval(), 4);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Let the engine load its response first (as the processor tests do).
    for (int i = 0; i < 200; ++i)
    {
        // processBlock leaves its output in the same buffer, so each block is cleared before its
        // impulse is set.
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        p->processBlock (buffer, midi);
    }

    std::atomic<bool> done { false };
    // Starts at -1 so that a count that was never stored can't pass for zero allocations.
    std::atomic<long> allocations { -1 };
    std::thread audio ([&]
    {
        // Counting begins here, after the buffers exist and the 200 warm-up blocks (about 2.1 s of
        // audio) have run. From here until the join, buffer and midi belong to this thread.
        testutil::ScopedAllocationCounter counter;
        for (int i = 0; i < 300; ++i)
        {
            buffer.clear();
            buffer.setSample (0, 0, 0.5f);
            p->processBlock (buffer, midi);
            // 300 sleeps of at least 0.5 ms keep the loop going for 150 ms or more, room for some
            // 37 ticks of 4 ms where the check below asks for more than 10.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
        // Stored before done is set, so the count is there once the loop below ends.
        allocations = counter.allocations();
        done = true;
    });
    const int ticksBefore = e->ticks;
    while (! done)
    {
        // Painting and timer callbacks need the message loop, so this thread keeps turning it
        // while the other one processes.
        e->repaint();
        guitest::pump (5);
    }
    audio.join();
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_GT (e->ticks - ticksBefore, 10); // the editor ran meanwhile
    settings.setProperty (kesh::ids::guirate, saved, nullptr);
    p->releaseResources();
}
