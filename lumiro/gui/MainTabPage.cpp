/*
 * Builds the main tab's controls, lays them out and greys out those that have no effect while
 * their section is silent. Two levels drive this: the reflections level, watched through a
 * property callback on the editor's parameters, and the body's volume knob, watched through its
 * value callback. Both handlers also update the editor's envelope editor, so that object has to
 * exist before registerCallbacks or tabShown runs. Bounds and drawing use the editor's design
 * coordinates, shifted by the page's top.
 */
#include "lumiro/gui/MainTabPage.h"

#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"

namespace kesh
{
MainTabPage::MainTabPage (LumiroGUI& editor) : TabPage (editor, LumiroGUI::mainTab)
{
    auto* um = gui.getUndoManager();
    const auto params = gui.paramsData.getTree();

    const juce::String variationTip (
        "The **impulse positions** of the velvet noise used to generate the reverb are based on constricted random values. The "
        "variation button creates a **different random sequence** which does alter sound. The lower the density, the greater "
        "the difference, since lower density pulses have more room for random shifts.\nNote: The variation seed value gets "
        "stored inside presets to ensure the same random sequence is used when a preset is reloaded.");
    variationButton = std::make_unique<TextButtonVT> ("variation button");
    addAndMakeVisible (*variationButton);
    variationButton->setButtonText ("variation");
    variationButton->setTooltip (variationTip);
    describe (*variationButton, "variation", variationTip);
    // The page does not touch the seed itself: it posts an event that carries only its type, and
    // leaves the new value to whoever handles it.
    variationButton->onClick = [this] { gui.postGuiEvent (juce::ValueTree (ReverbIds::newnoiserandomseed)); };

    make.heading (reflectionsHeading, "REFLECTIONS", false, true);
    const juce::String sizeTip ("Reflections room size.");
    make.label (roomSizeLabel, "room size", sizeTip);
    make.valueKnob (roomSizeKnob, "room size", params, ReverbIds::reflectionsroomsize, pr::roomSize, sizeTip, um);
    const juce::String typeTip (
        "Select from various **room configs** to calculate the early reflections **delay times** with.\nThe resulting delays "
        "are based on this settings, the room size parameter and the predelay setting (if the pre-delay is short enough to be "
        "placed inside the room).\nNote: reflections are also fed through the equalizer (freqs tab), the effects and the "
        "stereo processing.");
    make.label (roomTypeLabel, "type", typeTip);
    auto& type = make.combo (roomTypeCombo, params, ReverbIds::reflectionsconfig, pr::reflectionsConfig, typeTip, "room type");
    type.setJustificationType (juce::Justification::centred);
    const juce::String levelTip ("The level or the early reflections. At the minimum setting, early reflections are turned off.");
    make.label (reflectionsLevelLabel, "level", levelTip);
    make.valueKnob (reflectionsLevelKnob, "reflections level", params, ReverbIds::reflectionslevel, pr::reflectionsLevel,
                    levelTip, um);
    // The arc starts at the range's minimum, the position at which the reflections are off.
    reflectionsLevelKnob->setArcOrigin (pr::reflectionsLevel.getMinValue());
    make.heading (bodyHeading, "BODY", false, true);

    // A label and its control share one parameter index, so that either of them leads to the same
    // parameter.
    for (auto* c : std::initializer_list<juce::Component*> { roomSizeLabel.get(), roomSizeKnob.get() })
        setControlParameterIndex (*c, 10);
    for (auto* c : std::initializer_list<juce::Component*> { roomTypeLabel.get(), roomTypeCombo.get() })
        setControlParameterIndex (*c, 9);
    for (auto* c : std::initializer_list<juce::Component*> { reflectionsLevelLabel.get(), reflectionsLevelKnob.get() })
        setControlParameterIndex (*c, 11);

    // Both pairs must exist before envKnob and envLabel are used below: for an unknown id these
    // return null, and the results are dereferenced here or listed in controls.
    addEnvelopePair ("volume");
    addEnvelopePair ("density");
    envKnob ("volume")->onValueChanged = [this] { bodyLevelChanged(); };

    variationButton->setColour (juce::TextButton::buttonColourId, gui.getColour ("backgroundtopmost"));
    variationButton->setColour (juce::TextButton::buttonOnColourId, gui.getColour ("selectionmain"));
    variationButton->setColour (juce::TextButton::textColourOffId, gui.getColour ("buttoncontent"));
    variationButton->setColour (juce::TextButton::textColourOnId, gui.getColour ("buttoncontent"));

    // These are plain pointers into objects the page owns. setShown dereferences each entry, so
    // none may be null, and a control left out would keep its own visible flag when the tab
    // changes.
    controls = { roomTypeCombo.get(), roomTypeLabel.get(), reflectionsLevelLabel.get(), reflectionsLevelKnob.get(),
                 envLabel ("volume"),  envKnob ("volume"),  roomSizeLabel.get(),        roomSizeKnob.get(),
                 envLabel ("density"), envKnob ("density"), reflectionsHeading.get(),   bodyHeading.get(),
                 variationButton.get() };
}

void MainTabPage::paint (juce::Graphics& g)
{
    // The line between the reflections and the body.
    g.setColour (gui.getColorScheme() != nullptr ? gui.getColour ("backgroundmiddle") : juce::Colours::transparentBlack);
    // The page's origin lies at design row 247, so the line runs from 252 - 247 = 5 to 308 - 247 =
    // 61 within the page's 69 pixels.
    g.drawLine (257.0f, 252.0f - (float) top, 257.0f, 308.0f - (float) top, 1.0f);
}

void MainTabPage::resized()
{
    place (*reflectionsHeading, 0, labelY, 90, 12);
    // The centred "type" fills its label: it stands 5 pixels further left so that it clears the
    // box beside it.
    place (*roomTypeLabel, 13, 279, 30, 14);
    place (*roomTypeCombo, 45, 279, 50, 14);
    place (*roomSizeLabel, 110, labelY, 60, 14);
    place (*roomSizeKnob, 110, knobY, 60, 44);
    place (*reflectionsLevelLabel, 174, labelY, 60, 14);
    place (*reflectionsLevelKnob, 174, knobY, 60, 44);
    place (*bodyHeading, 257, labelY, 60, 12);
    place (*variationButton, 284, 278, 56, 16);
    placePair ("density", 357, 60, 357, 60, 44);
    placePair ("volume", 427, 60, 427, 60, 44);
}

void MainTabPage::registerCallbacks()
{
    // The callback also runs once on registration, which sets the enabled states for the value
    // already stored.
    gui.paramsData.setPropertyCallbackAndNotify (ReverbIds::reflectionslevel,
                                                 [this] (const juce::var& v) { reflectionsLevelChanged (v); });
}

// The level knob is left out of the list on purpose: once disabled at the minimum, it could not be
// turned up again. The envelope length is updated on each change of the level, not only when the
// reflections go on or off.
void MainTabPage::reflectionsLevelChanged (const juce::var& value)
{
    // The comparison is strict, so a level exactly at the minimum counts as off.
    const bool active = (float) static_cast<double> (value) > pr::reflectionsLevel.getMinValue();
    for (auto* c : std::initializer_list<juce::Component*> { roomTypeLabel.get(), reflectionsLevelLabel.get(), roomSizeKnob.get(),
                                                             roomSizeLabel.get(), roomTypeCombo.get() })
        c->setEnabled (active);
    gui.envelopeEditor->updateEnvelopeLength();
}

void MainTabPage::bodyLevelChanged()
{
    // The threshold comes from the reflections level's range, so moving that minimum also moves
    // the point at which the body counts as silent.
    const bool active = envKnob ("volume")->getDisplayValue() > pr::reflectionsLevel.getMinValue();
    envLabel ("density")->setEnabled (active);
    envKnob ("density")->setEnabled (active);
    variationButton->setEnabled (active);
    // A disabled density also loses its curve in the display, so that no envelope is drawn for a
    // knob that cannot be used.
    gui.envelopeEditor->setEnvelopeVisible ("density", active);
}
} // namespace kesh
