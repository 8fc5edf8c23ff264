#pragma once

// A tab of the product editor: the controls and envelope knobs that one tab shows, laid out in the
// band between the display and the tab strip, with the behaviour that ties them to the state
// (which of them are enabled, which envelopes the display draws). The editor shows one page at a
// time and tells it when it was shown; each page registers its callbacks on the editor's "params"
// wrapper, so that they fall silent with the editor's.
//
// Message thread only.

#include "lumiro/gui/ControlMakers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class LumiroGUI;

namespace kesh
{
class TabPage : public juce::Component
{
public:
    /** The page's place in the editor's design: left of the right column, from under the display's
        range slider down to the tab strip. */
    static constexpr int top = 247, width = 514, height = 69;

    TabPage (LumiroGUI& editor, int tab);
    ~TabPage() override;

    /** The controls the page shows, in a fixed order. */
    const std::vector<juce::Component*>& getControls() const noexcept { return controls; }
    /** Shows or hides the page with each of its controls (their own flags follow, for what reads
        them: the meters' decay, the tail-reset blink). */
    void setShown (bool shown);
    /** Registers the page's callbacks (each runs once at once). */
    virtual void registerCallbacks() {}
    /** The tab was shown: the page brings what depends on other settings up to date. */
    virtual void tabShown() {}

    /** The label and knob of one of the page's envelopes; null for another. */
    EnvelopePair* findEnvelopePair (const juce::Identifier& envelopeId);
    EnvKnob* envKnob (const juce::Identifier& envelopeId);
    LabelColoredUnderlay* envLabel (const juce::Identifier& envelopeId);

protected:
    /** Makes the label and knob of one of the tab's envelopes from its record. */
    EnvelopePair& addEnvelopePair (const char* envelopeId);
    /** Sets a control's bounds given in the editor's design coordinates. */
    static void place (juce::Component& c, int x, int y, int w, int h);
    /** Appends an envelope's label and knob to the controls the page shows. */
    void listPair (const char* envelopeId);
    /** Places an envelope's label on the label row and its knob on the knob row. */
    void placePair (const char* envelopeId, int labelX, int labelW, int knobX, int knobW, int knobH);

    /** The rows of the design: names, then knobs. */
    static constexpr int labelY = 250, knobY = 264;

    LumiroGUI& gui;
    ControlMakers make;
    const int tab;
    std::vector<std::unique_ptr<EnvelopePair>> pairs;
    std::vector<juce::Component*> controls;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabPage)
};
} // namespace kesh
