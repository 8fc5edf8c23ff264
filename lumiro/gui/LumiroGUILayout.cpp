// The product editor's running behaviour: layout, background, keys, the per-tick update, the
// settings page over a blocker, and the rebuild after a colour-scheme change.
#include "kesh/core/Identifiers.h"
#include "kesh/core/StateValues.h"
#include "kesh/gui/ScalablePluginEditor.h"
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/params/ReverbIds.h"

#include <cmath>

namespace ids = kesh::ids;

namespace
{
constexpr int W = LumiroGUI::designWidth;
constexpr int H = LumiroGUI::designHeight;
constexpr int leftWidth = 514; // everything left of the right column
constexpr int columnX = W - 63;
constexpr int labelY = 250, knobY = 264;
constexpr double blinkMs = 172.0;

/** Where an envelope pair sits on its page: label x and width, knob x, width and height. */
struct PairPlace
{
    const char* envelopeId;
    int labelX, labelW, knobX, knobW, knobH;
};
const PairPlace pairPlaces[] = {
    { "density", 357, 60, 357, 60, 44 },         { "volume", 427, 60, 427, 60, 44 },
    { "lowcut", 13, 44, 13, 44, 44 },            { "lowcutpoles", 57, 36, 57, 36, 36 },
    { "highcut", 103, 44, 103, 44, 44 },         { "highcutpoles", 147, 36, 147, 36, 36 },
    { "peqafreq", 225, 45, 225, 45, 44 },        { "peqagain", 270, 36, 270, 36, 36 },
    { "peqabandwidth", 306, 35, 306, 35, 36 },   { "peqbfreq", 383, 45, 383, 45, 44 },
    { "peqbgain", 428, 36, 428, 36, 36 },        { "peqbbandwidth", 464, 35, 464, 35, 36 },
    { "chorusfreq", 20, 66, 36, 50, 44 },        { "chorusdepth", 86, 50, 86, 50, 44 },
    { "phasedist", 177, 66, 193, 50, 44 },       { "saturationgain", 284, 66, 300, 50, 44 },
    { "fxminfreq", 392, 50, 392, 50, 44 },       { "fxmaxfreq", 442, 50, 442, 50, 44 },
    { "inputxover", 52, 70, 52, 70, 44 },        { "stereowidthlo", 152, 70, 152, 70, 44 },
    { "stereowidthxoverfreq", 222, 70, 222, 70, 44 }, { "stereowidthhi", 292, 70, 292, 70, 44 },
    { "stereobalance", 392, 70, 392, 70, 44 },
};
} // namespace

//==================================================================================================
void LumiroGUI::resized()
{
    const auto params = paramsData.getTree();
    const int timeBase = kesh::toIntSaturated (params[ReverbIds::timebase]);

    // Top bar and display.
    gearButton->setBounds (3, 3, 22, 22);
    settingsButton->setBounds (0, 1, 140, 26);
    titleLabel->setBounds (22, 0, 125, 26);
    presetSection->setBounds (0, 5, 230, 18);
    if (auto* name = presetSection->nameLabel.get())
        presetSection->setTopLeftPosition (W / 2 - name->getWidth() / 2 - name->getX(), 5);
    undoButton->setBounds (presetSection->getRight() + 4, 4, 20, 20);
    redoButton->setBounds (undoButton->getRight(), 4, 20, 20);
    bypassButton->setBounds (W - 24, 4, 20, 20);
    envelopeEditor->setBounds (0, 28, leftWidth, 206);
    if (timeBase == 0)
        visibleRangeSlider->setBounds (2, 236, 510, 10);
    else
    {
        visibleRangeSlider->setBounds (2, 236, 464, 10);
        snapButton->setBounds (468, 234, 18, 14);
        timeGridCombo->setBounds (487, 235, 26, 12);
    }

    // Right column.
    reverbTimeLabel->setBounds (columnX, 30, 63, 16);
    timeBaseMsButton->setBounds (529, 47, 18, 14);
    timeBaseBeatsButton->setBounds (547, 47, 16, 14);
    reverbTimeMsKnob->setBounds (columnX, 63, 63, 48);
    reverbTimeBeatsKnob->setBounds (columnX, 63, 63, 48);
    preDelayLabel->setBounds (columnX, 115, 63, 16);
    preDelayMsButton->setBounds (521, 132, 18, 14);
    preDelayMetersButton->setBounds (539, 132, 16, 14);
    preDelayBeatsButton->setBounds (555, 132, 16, 14);
    for (auto* k : { preDelayMsKnob.get(), preDelayMetersKnob.get(), preDelayBeatsKnob.get() })
        k->setBounds (columnX, 148, 63, 44);
    dryLabel->setBorderSize ({});
    dryLabel->setBounds (527, 208, 22, 16);
    dryLockButton->setBounds (549, 208, 16, 16);
    dryKnob->setBounds (columnX, 224, 63, 44);
    wetLabel->setBorderSize ({});
    wetLabel->setBounds (527, 268, 22, 16);
    wetLockButton->setBounds (549, 268, 16, 16);
    wetKnob->setBounds (columnX, 284, 63, 44);

    // Tab strip.
    // Five tabs alternate 103 and 102 pixels, the last one taking the rest; with one output the
    // stereo tab is parked off screen and the outer two of the four are the wider ones.
    const bool mono = kesh::toIntSaturated (params[ids::numoutch]) == 1;
    static constexpr int fiveWidths[] = { 103, 102, 103, 102 };
    static constexpr int fourWidths[] = { 129, 128, 128 };
    const int shown = mono ? 4 : 5;
    int x = 0, n = 0;
    for (int i = 0; i < numTabs; ++i)
    {
        auto& tab = *tabButtons[(size_t) i];
        if (mono && i == stereoTab)
        {
            tab.setBounds (-10, -10, 4, 4);
            continue;
        }
        const int w = n == shown - 1 ? leftWidth - x : (mono ? fourWidths[n] : fiveWidths[n]);
        tab.setBounds (x, 316, w, 20);
        x += w;
        ++n;
        tab.leftSide = i != mainTab;
        tab.rightSide = i != dynamicsTab;
        tab.topSide = tab.bottomSide = true;
    }

    // Page "main".
    reflectionsHeading->setBounds (0, labelY, 90, 12);
    // The centred "type" fills its label: it stands 5 pixels further left so that it clears the
    // box beside it.
    roomTypeLabel->setBounds (13, 279, 30, 14);
    roomTypeCombo->setBounds (45, 279, 50, 14);
    roomSizeLabel->setBounds (110, labelY, 60, 14);
    roomSizeKnob->setBounds (110, knobY, 60, 44);
    reflectionsLevelLabel->setBounds (174, labelY, 60, 14);
    reflectionsLevelKnob->setBounds (174, knobY, 60, 44);
    bodyHeading->setBounds (257, labelY, 60, 12);
    variationButton->setBounds (284, 278, 56, 16);

    // Envelope pairs of every page.
    for (const auto& p : pairPlaces)
    {
        if (auto* c = findEnvControls (p.envelopeId))
        {
            c->label->setBounds (p.labelX, labelY, p.labelW, 14);
            c->knob->setBounds (p.knobX, knobY, p.knobW, p.knobH);
        }
    }
    peqAEnableButton->setBounds (209, 274, 16, 16);
    peqBEnableButton->setBounds (367, 274, 16, 16);
    chorusEnableButton->setBounds (20, 274, 16, 16);
    phaseDistEnableButton->setBounds (177, 274, 16, 16);
    saturationEnableButton->setBounds (284, 274, 16, 16);

    // Page "dynamics".
    transientEnableButton->setBounds (10, 253, 16, 16);
    transientsHeading->setBounds (23, 253, 60, 16);
    transientsHeading->setJustificationType (juce::Justification::centredLeft);
    resetTailButton->setBounds (26, 274, 32, 32);
    inputMeter->setBounds (85, 260, 220, 20);
    thresholdLabel->setBounds (90, 282, 60, 16);
    thresholdDragLabel->setBounds (150, 282, 50, 16);
    // "lookahead" fills its 60 pixels: 4 pixels to the left it leaves the value beside it the
    // same gap as "threshold" does.
    lookaheadLabel->setBounds (196, 282, 60, 16);
    lookaheadDragLabel->setBounds (260, 282, 50, 16);
    duckingMeter->setBounds (324, 284, 84, 12);
    duckingEnableButton->setBounds (339, 262, 16, 16);
    duckingHeading->setBounds (352, 262, 61, 16);
    duckingHeading->setJustificationType (juce::Justification::centredLeft);
    // The two knobs overlap by 5 pixels; their names stand 3 pixels apart to each side so that
    // "amount" and "release" read as two words.
    duckingAmountLabel->setBounds (411, labelY, 50, 14);
    duckingAmountKnob->setBounds (414, knobY, 50, 44);
    duckingReleaseLabel->setBounds (462, labelY, 50, 14);
    duckingReleaseKnob->setBounds (459, knobY, 50, 44);

    if (settingsBlocker != nullptr)
        settingsBlocker->setBounds (0, 0, W, H);
}

void LumiroGUI::paint (juce::Graphics& g)
{
    g.fillAll (getColour ("backgroundbottom"));
    g.setColour (getColour ("backgroundmiddle"));
    g.fillRect (0, 0, W, 27);
    const auto top = getColour ("backgroundtop");
    g.setColour (top);
    g.fillRect (0, 28, leftWidth, 221);
    juce::Path page;
    page.startNewSubPath (0.0f, 247.0f);
    page.lineTo ((float) leftWidth, 247.0f);
    page.lineTo ((float) leftWidth, 316.0f);
    page.lineTo (0.0f, 316.0f);
    page.closeSubPath();
    g.fillPath (page);
    for (auto& tab : tabButtons)
        if (tab->getToggleState())
            g.fillRect (tab->getX(), tab->getY() - 1, tab->getWidth(), 2);
    g.fillRect (columnX, 28, 63, H - 28);
    if (kesh::toIntSaturated (paramsData.getTree()[ReverbIds::enveditmode]) == 0)
    {
        g.setColour (getColorScheme() != nullptr ? getColour ("backgroundmiddle") : juce::Colours::transparentBlack);
        g.drawLine (257.0f, 252.0f, 257.0f, 308.0f, 1.0f);
    }
}

bool LumiroGUI::keyPressed (const juce::KeyPress& key)
{
    const auto command = juce::ModifierKeys::commandModifier;
    if (key == juce::KeyPress ('z', command, 0))
    {
        undoButton->onClick();
        return true;
    }
    if (key == juce::KeyPress ('z', command | juce::ModifierKeys::shiftModifier, 0) || key == juce::KeyPress ('y', command, 0))
    {
        redoButton->onClick();
        return true;
    }
    return false;
}

void LumiroGUI::timerUpdate()
{
    // The gear turns while the mouse is over it or the title; a started turn is completed.
    const double now = nowSeconds();
    const double dt = now - gearButton->lastTime;
    gearButton->lastTime = now;
    const bool spinning = gearButton->isEnabled()
                          && (gearButton->getState() != juce::Button::buttonNormal
                              || (settingsButton != nullptr && settingsButton->isMouseOver (true)));
    if (spinning || gearButton->phase != 0.0f)
    {
        gearButton->phase += (float) dt;
        if (gearButton->phase >= 1.0f)
            gearButton->phase = spinning ? std::fmod (gearButton->phase, 1.0f) : 0.0f;
        gearButton->repaint();
    }

    if (inputMeter->isVisible())
        inputMeter->getMeter().updateDecay();
    if (duckingMeter->isVisible())
        duckingMeter->updateDecay();

    for (auto* guide : { envelopeEditor->timeGuide.get(), envelopeEditor->valueGuide.get() })
        if (guide != nullptr && guide->pending)
            guide->applyToMarker();

    if (resetTailButton->isVisible())
    {
        const double nowMs = now * 1000.0;
        if (static_cast<bool> (paramsData.getTree()[ReverbIds::usertailreset]))
            tailResetTime = nowMs;
        const double p = tailResetTime < 0.0 ? 1.0 : juce::jlimit (0.0, 1.0, (nowMs - tailResetTime) / blinkMs);
        const auto colour = getColour ("backgroundtopmost").interpolatedWith (getColour ("selectionmain"), (float) (1.0 - p));
        resetTailButton->setColour (juce::TextButton::buttonColourId, colour);
        resetTailButton->setColour (juce::TextButton::buttonOnColourId, colour);
    }
}

//==================================================================================================
void LumiroGUI::showGlobalSettings()
{
    if (settingsBlocker == nullptr)
        settingsBlocker = std::make_unique<kesh::GUIBlocker>();
    settingsBlocker->setVisible (true);
    addAndMakeVisible (*settingsBlocker);
    settingsPage->setVisible (true);
    addAndMakeVisible (*settingsPage);
    settingsBlocker->setBounds (0, 0, W, H);
    settingsPage->centreWithSize (settingsPage->getWidth(), settingsPage->getHeight());
    settingsPage->toFront (true);
    // The action runs inside the blocker: it takes what it needs first, and the blocker itself is
    // deleted later (hideGlobalSettings defers the deletion).
    settingsBlocker->onClick = [self = juce::Component::SafePointer<LumiroGUI> (this)] {
        if (self == nullptr)
            return;
        auto* page = self->settingsPage.get();
        const bool pageShown = page != nullptr && page->isVisible();
        self->hideGlobalSettings();
        if (pageShown)
            if (auto* parent = page->getParentComponent())
                parent->removeChildComponent (page);
    };
}

void LumiroGUI::hideGlobalSettings()
{
    if (settingsBlocker == nullptr)
        return;
    removeChildComponent (settingsBlocker.get());
    // The blocker may be running its click action: it is deleted after the current message.
    std::shared_ptr<kesh::GUIBlocker> old (settingsBlocker.release());
    juce::MessageManager::callAsync ([old] {});
}

void LumiroGUI::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    kesh::PluginEditor::valueTreePropertyChanged (tree, property);
    if (tree == globalParams && property == ids::guicolorscheme)
        scheduleRebuild();
}

void LumiroGUI::scheduleRebuild()
{
    // "globalparams" is shared: every open editor schedules its own rebuild, at most one at a time;
    // either window may be gone when the message runs.
    if (rebuildPending)
        return;
    rebuildPending = true;
    const bool pageOpen = settingsPage->getParentComponent() != nullptr && settingsPage->isVisible();
    juce::Component::SafePointer<juce::Component> wrapper (getParentComponent());
    juce::Component::SafePointer<LumiroGUI> old (this);
    auto* processor = &lumiroProcessor;
    juce::MessageManager::callAsync ([wrapper, old, processor, pageOpen] {
        if (old == nullptr)
            return;
        old->rebuildPending = false;
        auto* scalable = dynamic_cast<kesh::ScalablePluginEditor*> (wrapper.getComponent());
        if (scalable == nullptr || scalable->getInnerEditor() != old.getComponent())
            return;
        auto fresh = std::make_unique<LumiroGUI> (processor);
        fresh->hideGlobalSettings();
        if (pageOpen)
            fresh->showGlobalSettings();
        scalable->replaceInnerEditor (std::move (fresh));
    });
}
