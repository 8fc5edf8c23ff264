/*
 * Puts an editor in a real window, feeds it mouse and wheel input, picks menu items and saves
 * rendered components as PNG files. Input enters at the window's peer, so JUCE's own hit testing
 * chooses the receiving component; for a component without a peer the input helpers return
 * silently. Menus open and close only while the message loop runs, so input alternates with
 * pumping. Every picture goes through one writer, whose empty result makes the gallery check fail.
 */
#include "GuiTestSupport.h"

#include "kesh/core/GlobalSettings.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdlib>

namespace guitest
{
namespace
{
// Made before main: no test of this executable touches the user's real folders.
const bool foldersReady = (testutil::userFolders ("LUMIRO_DATA_PATH"), true);
} // namespace

juce::File dataFolder()
{
    (void) foldersReady;
    return kesh::getDataFolder();
}

juce::File schemeFolder()
{
    (void) foldersReady;
    return kesh::getDataSubfolder ("ColorSchemes");
}

std::unique_ptr<LumiroAudioProcessor> makeProcessor()
{
    (void) foldersReady;
    return std::make_unique<LumiroAudioProcessor>();
}

// Runs the message loop for this long, so that timers and posted callbacks get their turn. Call it
// on the message thread.
void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

//==================================================================================================
TestEditor::TestEditor (kesh::PluginProcessor& p) : kesh::PluginEditor (p)
{
    addAndMakeVisible (panel);
    panel.addAndMakeVisible (slider);
    panel.addAndMakeVisible (label);
    addAndMakeVisible (valueLabel);
    // A single click leaves the text alone; a double click opens the text editor.
    valueLabel.setEditable (false, true);
    slider.setTooltip ("**Note:** restart");
    setSize (400, 300);
}

TestEditor::~TestEditor() = default;

void TestEditor::paint (juce::Graphics& g)
{
    g.fillAll (getColour ("backgroundmiddle"));
    g.setColour (getColour ("textmain"));
    g.setFont (juce::Font (juce::FontOptions (15.0f, juce::Font::bold)));
    g.drawText ("Lumiro fine float", 10, 250, 380, 20, juce::Justification::centredLeft);
}

void TestEditor::resized()
{
    panel.setBounds (10, 10, 380, 200);
    // Slider and label are children of the panel, so these bounds count from its corner: the
    // slider sits at (20, 20) in the editor.
    slider.setBounds (10, 10, 200, 40);
    label.setBounds (10, 60, 200, 24);
    valueLabel.setBounds (250, 220, 100, 24);
}

//==================================================================================================
EditorWindow::EditorWindow (kesh::PluginProcessor& p, bool onDesktop) : processor (p), editor (std::make_unique<TestEditor> (p))
{
    if (onDesktop)
    {
        editor->setTopLeftPosition (100, 100);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->toFront (true);
        pumpUntil ([this] { return editor->isShowing() && editor->getPeer() != nullptr; });
        pump (30);
    }
}

EditorWindow::~EditorWindow() { close(); }

void EditorWindow::close()
{
    // The destructor calls this too, so a window closed by hand comes here twice.
    if (editor == nullptr)
        return;
    // The processor must forget its active editor while the object still exists.
    processor.editorBeingDeleted (editor.get());
    editor.reset();
}

//==================================================================================================
void mouseEvent (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return;
    // The peer expects positions in its top component: (5, 5) on the TestEditor's slider becomes
    // (25, 25).
    const auto inPeer = peer->getComponent().getLocalPoint (&c, position);
    juce::ModifierKeys::currentModifiers = mods; // as the window system does before it dispatches
    // JUCE derives press, drag and release from the change in buttons since the last event: none
    // then left is a press, left again elsewhere a drag, left then none a release.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
}

void click (juce::Component& c, juce::Point<float> position)
{
    mouseEvent (c, position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    mouseEvent (c, position, juce::ModifierKeys());
}

void wheel (juce::Component& c, juce::Point<float> position)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return;
    juce::MouseWheelDetails details;
    details.deltaX = 0.0f;
    details.deltaY = 0.1f;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    const auto inPeer = peer->getComponent().getLocalPoint (&c, position);
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, inPeer, juce::Time::currentTimeMillis(), details);
}

// Compares pointers with a list taken before the action; null when nothing was added.
juce::Component* findNewChild (juce::Component& parent, const juce::Array<juce::Component*>& before)
{
    for (auto* c : parent.getChildren())
        if (! before.contains (c))
            return c;
    return nullptr;
}

juce::Array<juce::Component*> menuRows (juce::Component& menu, int rowHeight)
{
    juce::Array<juce::Component*> rows;
    for (auto* c : menu.getChildren())
        if (c->getHeight() == rowHeight && c->isVisible())
            rows.add (c);
    // Child order need not be screen order, so rows are sorted from top to bottom.
    std::stable_sort (rows.begin(), rows.end(), [] (auto* a, auto* b) { return a->getY() < b->getY(); });
    return rows;
}

// itemIndex counts rows from 0 at the top and is not an item ID. True means that the popup closed,
// not that a certain item was selected.
bool chooseFromMenu (juce::ComboBox& box, int itemIndex)
{
    // The menu opens as a child of the editor that holds the box; its rows are the box's height + 2.
    juce::Component* editor = box.findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (editor == nullptr)
        return false;
    // Must be taken before the click, or the menu could not be told from the older children.
    const auto before = editor->getChildren();
    click (box, box.getLocalBounds().getCentre().toFloat());
    juce::Component* menu = nullptr;
    if (! pumpUntil ([&] { return (menu = findNewChild (*editor, before)) != nullptr; }))
        return false;
    pump (300); // a menu ignores releases during its first 250 ms
    const auto rows = menuRows (*menu, box.getHeight() + 2);
    if (! juce::isPositiveAndBelow (itemIndex, rows.size()))
        return false;
    auto& row = *rows[itemIndex];
    const auto centre = row.getLocalBounds().getCentre().toFloat();
    mouseEvent (row, centre, {}); // onto the row first, as a hand moves
    pump (20);
    click (row, centre);
    return pumpUntil ([&] { return ! box.isPopupActive(); });
}

juce::File writeScreenshot (const juce::Image& image, const juce::String& name)
{
    // The manual's build asks for its pictures in a folder of its own.
    const auto chosen = juce::SystemStats::getEnvironmentVariable ("LUMIRO_SCREENSHOT_DIR", {});
    // An unset or relative path falls back to the folder compiled in.
    const juce::File folder (juce::File::isAbsolutePath (chosen) ? chosen : juce::String (LUMIRO_SCREENSHOT_DIR));
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    // FileOutputStream appends to an existing file, so an old picture would stay in front of the
    // new one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (image, out))
        return {};
    return file;
}

void writeGalleryPages (std::initializer_list<GalleryPage> pages, juce::Colour background, const juce::String& prefix)
{
    for (const auto& page : pages)
        for (const int scale : { 1, 2 })
        {
            SCOPED_TRACE (page.name);
            juce::Image image (juce::Image::ARGB, page.part->getWidth() * scale, page.part->getHeight() * scale, true);
            {
                // The inner block ends the Graphics before the image is read, so that all drawing
                // has reached it.
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                g.fillAll (background);
                page.part->paintEntireComponent (g, true);
            }
            const auto file = writeScreenshot (image, prefix + page.name + "@" + juce::String (scale) + "x");
            EXPECT_TRUE (file.existsAsFile());
            int differing = 0; // every second pixel of every second row
            for (int y = 0; y < image.getHeight(); y += 2)
                for (int x = 0; x < image.getWidth(); x += 2)
                    differing += image.getPixelAt (x, y) != background ? 1 : 0;
            // A 300 x 200 page at scale 1 gives 15000 samples; a blank one has 0 that differ and
            // fails.
            EXPECT_GT (differing, 20);
        }
}
} // namespace guitest
