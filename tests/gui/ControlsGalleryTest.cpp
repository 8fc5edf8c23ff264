// Screenshots of the property-bound controls, enabled, disabled and hovered, at scales 1 and 2:
// <build>/screenshots/gallery-controls-*.png for a look by eye.
#include "kesh/gui/Knob.h"
#include "kesh/gui/LinearSlider.h"
#include "kesh/gui/DragLabel.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** One row per state (enabled, disabled, hovered) of each control kind. */
struct ControlsGallery : juce::Component
{
    // Lays out three rows, each holding controls in threes. The three copies of a control bind to
    // the same property of the one tree, so they show the same value and differ only by what
    // setStates() does to them later.
    ControlsGallery()
    {
        gain.setSnapValues (false, { -60.0f, -24.0f, 0.0f, 6.0f }, { -48.0f, -36.0f, -12.0f });
        gain.defaultValue = 0.0f;
        tree.setProperty ("gain", -12.0, nullptr);
        tree.setProperty ("decay", 2500.0, nullptr);
        tree.setProperty ("cutoff", 4000.0, nullptr);

        // Each pass adds one control to knobs but two to knobs2, first the wide one and then the
        // small one. knobs2 therefore runs big, small, big, small, and setStates() relies on that
        // order to find the column of an entry.
        for (int i = 0; i < 3; ++i)
        {
            auto& k = *knobs.add (new kesh::kxKnobVT ("gain"));
            k.attachWithParamRange (tree, "gain", &gain, nullptr);
            k.setBounds (4 + 60 * i, 4, 56, 60);
            knobRow.addAndMakeVisible (k);

            auto& big = *knobs2.add (new kesh::kxKnob2 ("decay"));
            big.attachWithParamRange (tree, "decay", &decay, nullptr);
            big.setBounds (184 + 52 * i, 4, 48, 60);
            knobRow.addAndMakeVisible (big);

            auto& small = *knobs2.add (new kesh::kxKnob2 ("cutoff"));
            small.attachWithParamRange (tree, "cutoff", &cutoff, nullptr);
            small.setBounds (344 + 32 * i, 4, 28, 28);
            knobRow.addAndMakeVisible (small);
        }
        // Wide enough for the last small knob, which ends at 344 + 64 + 28 = 436.
        knobRow.setBounds (0, 0, 444, 68);
        addAndMakeVisible (knobRow);

        weight.setSnapValues (false, { 0.0f, 0.5f, 1.0f }, { 0.25f, 0.75f }, { 0.1f });
        // 0.6 is none of the snap values listed above, so the dot is drawn between them.
        tree.setProperty ("weight", 0.6, nullptr);
        for (int i = 0; i < 3; ++i)
        {
            // Vertical and horizontal sliders alternate in the list, so entries 2i and 2i + 1
            // belong to the same state.
            auto& v = *sliders.add (new kesh::kxSlider2VT ("weight"));
            v.setBounds (4 + 24 * i, 4, 20, 120);
            v.attachWithParamRange (tree, "weight", &weight, nullptr);
            sliderRow.addAndMakeVisible (v);

            auto& h = *sliders.add (new kesh::kxSlider2VT ("gain"));
            h.isVertical = false;
            h.setBounds (80, 4 + 24 * i, 140, 20);
            h.attachWithParamRange (tree, "gain", &gain, nullptr);
            sliderRow.addAndMakeVisible (h);
        }
        // All three rows sit at the origin and overlap inside the gallery. That does no harm
        // because the test paints each row by itself, never the gallery as a whole.
        sliderRow.setBounds (0, 0, 224, 128);
        addAndMakeVisible (sliderRow);

        tree.setProperty ("lookahead", 250.0, nullptr);
        for (int i = 0; i < 3; ++i)
        {
            auto& d = *dragLabels.add (new kesh::DragLabelVT ("lookahead slider"));
            d.attachWithParamRange (tree, "lookahead", &lookahead, "Lookahead", nullptr, {});
            d.nameLabelWidth = 70;
            d.setBounds (4, 4 + 22 * i, 150, 20);
            dragRow.addAndMakeVisible (d);
        }
        dragRow.setBounds (0, 0, 158, 72);
        addAndMakeVisible (dragRow);
        setSize (444, 200);
    }

    /** Disables the second and hovers the third of every trio. */
    void setStates()
    {
        const auto apply = [] (auto& list)
        {
            for (int i = 0; i < list.size(); ++i)
            {
                // A list of three has one entry per state, a list of six has two: indices 0 to 5
                // give the states 0, 0, 1, 1, 2, 2. A further knob kind added to knobs2 would
                // break this division.
                const int state = list.size() == 3 ? i : i / 2;
                list[i]->setEnabled (state != 1);
                list[i]->isHovering = state == 2;
            }
        };
        apply (knobs);
        apply (knobs2);
        // The drag labels show their third state through a bold value font, set here directly
        // instead of through a hover flag.
        dragLabels[1]->setEnabled (false);
        dragLabels[2]->valueLabel.setFont (dragLabels[2]->valueLabel.getFont().withTypefaceStyle ("Bold"));
        for (int i = 0; i < sliders.size(); ++i)
        {
            sliders[i]->setEnabled (i / 2 != 1);
            sliders[i]->isDragging = i / 2 == 2; // pressed: the larger dot
        }
    }

    // The tree, the ranges and the row components are declared before the arrays of controls that
    // use them. Members are destroyed in reverse order, so the controls go first; keep that order
    // when adding a row.
    juce::ValueTree tree { "params" };
    kesh::ParameterRange gain { -60.0f, 6.0f, "dB" };
    kesh::ParameterRange decay { 100.0f, 10000.0f, "ms" };
    kesh::ParameterRangeFrequency cutoff { 20.0f, 20000.0f };
    juce::Component knobRow;
    juce::OwnedArray<kesh::kxKnobVT> knobs;
    juce::OwnedArray<kesh::kxKnob2> knobs2;
    kesh::ParameterRange weight { 0.0f, 1.0f, "" };
    juce::Component sliderRow;
    juce::OwnedArray<kesh::kxSlider2VT> sliders;
    kesh::ParameterRange lookahead { 0.0f, 1000.0f, "ms" };
    juce::Component dragRow;
    juce::OwnedArray<kesh::DragLabelVT> dragLabels;
};
} // namespace

TEST (Gallery, BoundControlsEnabledDisabledAndHovered)
{
    // Declared before the window so that it outlives the editor made from it.
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);
    ControlsGallery gallery;
    window->addAndMakeVisible (gallery);
    gallery.setStates();
    auto& e = *window;

    const std::pair<const char*, juce::Component*> parts[] = { { "knobs", &gallery.knobRow }, { "sliders", &gallery.sliderRow },
                                                                 { "draglabels", &gallery.dragRow } };
    for (const auto& [name, part] : parts)
        for (const int scale : { 1, 2 })
        {
            SCOPED_TRACE (name);
            // The image grows with the scale: the knob row is 444 by 68 pixels at scale 1 and 888
            // by 136 at scale 2.
            juce::Image image (juce::Image::ARGB, part->getWidth() * scale, part->getHeight() * scale, true);
            {
                // The inner scope ends the graphics context before the image is saved and its
                // pixels are read.
                juce::Graphics g (image);
                // Scaling the context keeps the layout in the same coordinates at both scales and
                // draws the shapes at the higher resolution, instead of enlarging a finished
                // picture.
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                g.fillAll (e.getColour ("backgroundmiddle"));
                part->paintEntireComponent (g, true);
            }
            const auto file = guitest::writeScreenshot (image, juce::String ("gallery-controls-") + name + "@" + juce::String (scale) + "x");
            ASSERT_TRUE (file.existsAsFile());
            const auto background = e.getColour ("backgroundmiddle");
            // Guards only against an empty picture; the look itself is judged by eye. Every second
            // pixel in both directions is sampled, so the knob row at scale 1 gives 222 * 34 =
            // 7548 samples, of which more than 20 must differ from the background.
            int differing = 0;
            for (int y = 0; y < image.getHeight(); y += 2)
                for (int x = 0; x < image.getWidth(); x += 2)
                    differing += image.getPixelAt (x, y) != background ? 1 : 0;
            EXPECT_GT (differing, 20);
        }
    window->removeChildComponent (&gallery);
}
