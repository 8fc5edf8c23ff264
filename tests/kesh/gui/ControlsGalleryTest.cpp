// Screenshots of the property-bound controls, enabled, disabled and hovered, at scales 1 and 2:
// <build>/screenshots/gallery-controls-*.png for a look by eye.
#include "kesh/gui/Knob.h"
#include "kesh/gui/LinearSlider.h"
#include "kesh/gui/DragLabel.h"
#include "kesh/gui/BoundButtons.h"
#include "kesh/gui/ComboBoxes.h"
#include "kesh/gui/GrabRangeSlider.h"
#include "kesh/gui/Icons.h"
#include "kesh/gui/Labels.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** One row per state (enabled, disabled, hovered) of each control kind. */
struct ControlsGallery : juce::Component
{
    // Fills seven row components, one for each picture. The rows all sit at 0, 0 and overlap, so
    // the test hands them to the page writer one by one and not the gallery as a whole. The
    // controls are left in their resting state here; setStates() changes them afterwards.
    ControlsGallery()
    {
        // The controls are given the address of this member, so one range serves the knobs as well
        // as the horizontal sliders further down.
        gain.setSnapValues (false, { -60.0f, -24.0f, 0.0f, 6.0f }, { -48.0f, -36.0f, -12.0f });
        gain.defaultValue = 0.0f;
        // The tree holds values in the units of the range, not as 0 to 1: -12 lies 48 of the 66 dB
        // above the lower end.
        tree.setProperty ("gain", -12.0, nullptr);
        tree.setProperty ("decay", 2500.0, nullptr);
        tree.setProperty ("cutoff", 4000.0, nullptr);

        // The loop index later picks the state in setStates(): 0 stays enabled, 1 is disabled, 2
        // is hovered.
        for (int i = 0; i < 3; ++i)
        {
            // The array owns the new knob. It stores pointers, so the reference stays valid when
            // later additions make the array grow.
            auto& k = *knobs.add (new kesh::kxKnobVT ("gain"));
            k.attachWithParamRange (tree, "gain", &gain, nullptr);
            k.setBounds (4 + 60 * i, 4, 56, 60);
            knobRow.addAndMakeVisible (k);

            // The big and the small knobs go into the same array in turn, so indices 0 and 1
            // belong to the first pass, 2 and 3 to the second, 4 and 5 to the third. setStates()
            // relies on this order.
            auto& big = *knobs2.add (new kesh::kxKnob2 ("decay"));
            big.attachWithParamRange (tree, "decay", &decay, nullptr);
            big.setBounds (184 + 52 * i, 4, 48, 60);
            knobRow.addAndMakeVisible (big);

            auto& small = *knobs2.add (new kesh::kxKnob2 ("cutoff"));
            small.attachWithParamRange (tree, "cutoff", &cutoff, nullptr);
            // The last small knob starts at 344 + 64 = 408 and ends at 436, inside the row's 444.
            // A further column needs a wider row.
            small.setBounds (344 + 32 * i, 4, 28, 28);
            knobRow.addAndMakeVisible (small);
        }
        knobRow.setBounds (0, 0, 444, 68);
        addAndMakeVisible (knobRow);

        weight.setSnapValues (false, { 0.0f, 0.5f, 1.0f }, { 0.25f, 0.75f }, { 0.1f });
        // 0.6 is on none of the snap values above, so the dot is drawn between the marks.
        tree.setProperty ("weight", 0.6, nullptr);
        for (int i = 0; i < 3; ++i)
        {
            // Vertical and horizontal sliders alternate in one array, as the two knob sizes do;
            // setStates() finds the pair with i / 2.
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
        sliderRow.setBounds (0, 0, 224, 128);
        addAndMakeVisible (sliderRow);

        tree.setProperty ("lookahead", 250.0, nullptr);
        for (int i = 0; i < 3; ++i)
        {
            auto& d = *dragLabels.add (new kesh::DragLabelVT ("lookahead slider"));
            d.attachWithParamRange (tree, "lookahead", &lookahead, "Lookahead", nullptr, {});
            // Set before setBounds(), because JUCE calls resized() on a change of size and a
            // layout done there should already see this width.
            d.nameLabelWidth = 70;
            d.setBounds (4, 4 + 22 * i, 150, 20);
            dragRow.addAndMakeVisible (d);
        }
        dragRow.setBounds (0, 0, 158, 72);
        addAndMakeVisible (dragRow);

        // Buttons: icon buttons (off, on, disabled), gears (phase 0, 0.5, disabled), text buttons.
        tree.setProperty ("lock", true, nullptr);
        for (int i = 0; i < 3; ++i)
        {
            auto& b = *iconButtons.add (new kesh::IconButtonVT ("lock"));
            b.setImages (lockIcon.get());
            b.setIconIndent (0.5f);
            b.setBounds (4 + 28 * i, 4, 24, 24);
            // The first button stays unbound and so does not follow "lock", which is true. The two
            // others are bound and show it as on; setStates() then disables the last.
            if (i > 0)
                b.attachToProperty (tree, "lock", nullptr);
            buttonRow.addAndMakeVisible (b);

            auto& g = *gears.add (new kesh::GearButton ("settings button"));
            // Only the middle gear is turned. The third keeps phase 0 and differs from the first
            // just by being disabled later.
            g.phase = i == 1 ? 0.5f : 0.0f;
            g.setBounds (90 + 28 * i, 4, 24, 24);
            buttonRow.addAndMakeVisible (g);

            auto& t = *textButtons.add (new kesh::TextButtonVT ("Factory"));
            t.setButtonText ("Factory");
            t.setBounds (176 + 64 * i, 4, 60, 24);
            buttonRow.addAndMakeVisible (t);
        }
        buttonRow.setBounds (0, 0, 370, 32);
        addAndMakeVisible (buttonRow);

        // Combo boxes: enabled, disabled.
        tree.setProperty ("density", 1, nullptr);
        for (int i = 0; i < 2; ++i)
        {
            auto& c = *combos.add (new kesh::ComboBoxVT ("density"));
            c.attachWithParamRange (tree, "density", &densityRange, nullptr);
            c.setBounds (4 + 124 * i, 4, 120, 22);
            comboRow.addAndMakeVisible (c);
        }
        comboRow.setBounds (0, 0, 252, 30);
        addAndMakeVisible (comboRow);

        // Range sliders: at rest, dragging the bar, disabled; then the labels and the blocker.
        for (int i = 0; i < 3; ++i)
        {
            auto& r = *ranges.add (new kesh::GrabRangeSlider (""));
            r.setBounds (4, 4 + 20 * i, 300, 16);
            // The passes give 0.1 to 0.5, 0.3 to 0.7 and 0.5 to 0.9: a bar of the same length that
            // moves to the right from row to row.
            r.setMinAndMaxValues (0.1 + 0.2 * i, 0.5 + 0.2 * i, juce::dontSendNotification);
            rangeRow.addAndMakeVisible (r);
        }
        rangeRow.setBounds (0, 0, 308, 66);
        addAndMakeVisible (rangeRow);

        // A path far too long for the 120 pixels of the label, so that the shortening can be seen.
        preset.setText ("/home/user/Presets/Halls/Large Concert Hall with a long tail.xml", juce::dontSendNotification);
        preset.setBounds (4, 4, 120, 20);
        // Takes the text from the first label, so that the two differ only in being enabled or
        // not.
        presetDisabled.setText (preset.getText(), juce::dontSendNotification);
        presetDisabled.setBounds (4, 26, 120, 20);
        underlay.setText ("Volume", juce::dontSendNotification);
        underlay.setJustificationType (juce::Justification::centred);
        // The first byte is the alpha: 0x4d is 77 of 255, so about 30 percent of the colour covers
        // what lies behind it.
        underlay.underlayColour = juce::Colour (0x4dd08030);
        underlay.setBounds (130, 4, 80, 18);
        paragraphs.setText ("First paragraph of the information text.\n\nSecond paragraph.", juce::dontSendNotification);
        paragraphs.setBounds (214, 4, 150, 80);
        labelRow.addAndMakeVisible (preset);
        labelRow.addAndMakeVisible (presetDisabled);
        labelRow.addAndMakeVisible (underlay);
        labelRow.addAndMakeVisible (paragraphs);
        labelRow.addAndMakeVisible (blocker);
        // The blocker starts at y 40, below the underlay label that ends at 22, and between the
        // columns of the other labels, so it covers none of them.
        blocker.setBounds (130, 40, 80, 44);
        labelRow.setBounds (0, 0, 368, 88);
        addAndMakeVisible (labelRow);
        // As wide as the widest row, the knobs with 444, and higher than the tallest, the sliders
        // with 128.
        setSize (444, 200);
    }

    /** Disables the second and hovers the third of every trio. */
    void setStates()
    {
        // Generic, because the two knob arrays hold different types; a list passed here needs
        // setEnabled() and a public isHovering.
        const auto apply = [] (auto& list)
        {
            for (int i = 0; i < list.size(); ++i)
            {
                // A list of three has one control per state. The list of six holds pairs, so index
                // 3 gives 3 / 2 = 1, the disabled state.
                const int state = list.size() == 3 ? i : i / 2;
                list[i]->setEnabled (state != 1);
                list[i]->isHovering = state == 2;
            }
        };
        apply (knobs);
        apply (knobs2);
        dragLabels[1]->setEnabled (false);
        iconButtons[2]->setEnabled (false);
        gears[2]->setEnabled (false);
        // The text buttons show off, on and disabled, so the second is toggled here instead of
        // disabled.
        textButtons[1]->setToggleState (true, juce::dontSendNotification);
        textButtons[2]->setEnabled (false);
        combos[1]->setEnabled (false);
        // Sets the zone directly, which gives the look of a dragged bar without any mouse event.
        ranges[1]->activeZone = kesh::GrabRangeSlider::bar;
        ranges[2]->setEnabled (false);
        presetDisabled.setEnabled (false);
        // The bold value font is what a drag label shows under the mouse, so setting it by hand
        // stands for hovering.
        dragLabels[2]->valueLabel.setFont (dragLabels[2]->valueLabel.getFont().withTypefaceStyle ("Bold"));
        for (int i = 0; i < sliders.size(); ++i)
        {
            // Indices 2 and 3 are the disabled pair, 4 and 5 the pressed one.
            sliders[i]->setEnabled (i / 2 != 1);
            sliders[i]->isDragging = i / 2 == 2; // pressed: the larger dot
        }
    }

    // Members are destroyed in reverse order. The tree, the ranges and the row components must
    // stay declared above the controls that use them, so that the controls go first.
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
    std::unique_ptr<juce::Drawable> lockIcon = kesh::makeLockIcon (juce::Colour (0xff303030));
    juce::Component buttonRow, comboRow, rangeRow, labelRow;
    juce::OwnedArray<kesh::IconButtonVT> iconButtons;
    juce::OwnedArray<kesh::GearButton> gears;
    juce::OwnedArray<kesh::TextButtonVT> textButtons;
    kesh::ParameterRangeStrings densityRange { { "sparse", "normal", "dense" } };
    juce::OwnedArray<kesh::ComboBoxVT> combos;
    juce::OwnedArray<kesh::GrabRangeSlider> ranges;
    kesh::LabelLeftEllipses preset, presetDisabled;
    kesh::LabelColoredUnderlay underlay;
    kesh::LabelParagraphSplit paragraphs;
    kesh::GUIBlocker blocker;
};
} // namespace

// The gallery is put into a real editor window before the pages are written, because the controls
// look up their editor, and with it the colours, through their parent components.
TEST (Gallery, BoundControlsEnabledDisabledAndHovered)
{
    auto processor = guitest::makeProcessor();
    guitest::EditorWindow window (*processor, false);
    ControlsGallery gallery;
    window->addAndMakeVisible (gallery);
    gallery.setStates();
    guitest::writeGalleryPages ({ { "knobs", &gallery.knobRow },
                                  { "sliders", &gallery.sliderRow },
                                  { "draglabels", &gallery.dragRow },
                                  { "buttons", &gallery.buttonRow },
                                  { "combos", &gallery.comboRow },
                                  { "ranges", &gallery.rangeRow },
                                  { "labels", &gallery.labelRow } },
                                window->getColour ("backgroundmiddle"), "gallery-controls-");
    // The gallery is a local that the window does not own, so it is taken out before both go out
    // of scope.
    window->removeChildComponent (&gallery);
}
