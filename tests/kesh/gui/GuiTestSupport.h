// Shared by the editor tests: the real product processor on a temporary data folder, a small
// editor on kesh::PluginEditor, the message loop, synthetic mouse events through a window's
// peer, and screenshots written to the build tree.
#pragma once

#include "kesh/gui/PluginEditor.h"
#include "lumiro/LumiroAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <memory>

namespace guitest
{
/** The per-user data folder of this test process (a temporary folder). */
juce::File dataFolder();
/** The data folder's "ColorSchemes" folder (created). */
juce::File schemeFolder();

/** The product processor on the temporary data folder. */
std::unique_ptr<LumiroAudioProcessor> makeProcessor();

/** Runs the message loop for the given time. */
void pump (int milliseconds);
/** Runs the message loop until the condition holds or the time is up; the condition's result. */
template <typename Fn>
bool pumpUntil (Fn&& condition, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump (5);
    }
    return true;
}

/** A small editor: a panel with a slider and a label, a value label for popups. */
class TestEditor : public kesh::PluginEditor
{
public:
    explicit TestEditor (kesh::PluginProcessor& p);
    ~TestEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool isGestureInProgress() override { return gestureInProgress; }
    void timerUpdate() override { ++ticks; }

    juce::Component panel;
    juce::Slider slider;
    juce::Label label { "label", "Diffusion fine" };
    juce::Label valueLabel { "value", "4.20" };
    bool gestureInProgress = false;
    int ticks = 0;
};

/** Holds an editor as a host does: created, optionally shown on the desktop, and on reset told
    to the processor as being deleted before it goes. */
struct EditorWindow
{
    EditorWindow (kesh::PluginProcessor& p, bool onDesktop);
    ~EditorWindow();
    void close();
    TestEditor* operator->() const { return editor.get(); }
    TestEditor& operator*() const { return *editor; }

    kesh::PluginProcessor& processor;
    std::unique_ptr<TestEditor> editor;
};

/** A mouse event through the component's window, at a position relative to the component. */
void mouseEvent (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods);
/** A mouse click (down, up) at the position relative to the component. */
void click (juce::Component& c, juce::Point<float> position);
/** A wheel movement at the position relative to the component. */
void wheel (juce::Component& c, juce::Point<float> position);

/** The first child of the parent that is not among the children it had before. */
juce::Component* findNewChild (juce::Component& parent, const juce::Array<juce::Component*>& before);
/** The visible children of a menu window that are rows of the given height, top to bottom. */
juce::Array<juce::Component*> menuRows (juce::Component& menu, int rowHeight);
/** Chooses an item of a box as a user does: a click through the window opens its menu inside
    the editor, the mouse moves onto the row and clicks it. False when no menu or row appeared. */
bool chooseFromMenu (juce::ComboBox& box, int itemIndex);

/** Writes the image as PNG to <build>/screenshots/<name>.png (or to the folder that the
    environment variable LUMIRO_SCREENSHOT_DIR names); the file. */
juce::File writeScreenshot (const juce::Image& image, const juce::String& name);

/** A gallery page: a part of a picture and the name of its screenshots. */
struct GalleryPage
{
    const char* name;
    juce::Component* part;
};
/** Paints every page over the background at scales 1 and 2 and writes it as
    <prefix><name>@<scale>x.png; expects each file written and something drawn over the background. */
void writeGalleryPages (std::initializer_list<GalleryPage> pages, juce::Colour background, const juce::String& prefix);
} // namespace guitest
