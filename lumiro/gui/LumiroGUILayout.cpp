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
static_assert (kesh::TabPage::width == leftWidth, "the pages fill the width left of the right column");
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

    // The pages, between the range slider and the tab strip: they lay out their own controls.
    for (auto* page : pages)
        page->setBounds (0, kesh::TabPage::top, kesh::TabPage::width, kesh::TabPage::height);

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

    dynamicsPage->timerUpdate (now);

    for (auto* guide : { envelopeEditor->timeGuide.get(), envelopeEditor->valueGuide.get() })
        if (guide != nullptr && guide->pending)
            guide->applyToMarker();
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
