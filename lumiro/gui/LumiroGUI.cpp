/*
 * Assembles the plug-in's editor window and connects its widgets to the state tree. The
 * constructor prepares colours, envelope records and a display-only reverb model, then builds the
 * header, the envelope display, the global controls, the tab pages and the tab buttons, and
 * registers the callbacks last because they touch widgets from all of these steps. From then on
 * control runs through properties: a widget writes to a tree, and the property's callback updates
 * whatever depends on it. The selected tab is such a property as well, and showTab reacts to it by
 * swapping the pages and the envelopes on the shared display layers.
 */
#include "lumiro/gui/LumiroGUI.h"

#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/StandardRanges.h"
#include "kesh/core/StateValues.h"
#include "kesh/gui/Icons.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/ScalablePluginEditor.h"
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/gui/EnvelopeColorIds.h"
#include "lumiro/gui/LumiroColorSchemes.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"
#include "platform/kesh_platform.h"

#include <cmath>

namespace ids = kesh::ids;
namespace pr = kesh::pr;
using kesh::describe;

namespace
{
// Indexed by tab number, like the tooltips below, the pages array and the value stored in
// enveditmode. A change of order has to be made in all of them, and stored states would then open
// a different tab.
const char* const tabNames[] = { "main", "freqs", "effects", "stereo", "dynamics" };
const char* const tabTooltips[] = {
    "Show the main envelopes/tab with parameters for early reflections and body volume/density envelopes.",
    "Show the frequency envelopes/tab with parameters to change frequencies over time.",
    "Show the effects envelopes/tab with parameters for the chorus, phase distortion and saturation effect.",
    "Show the stereo envelopes/tab with parameters to control stereo width and balance.",
    "Show the dynamics tab with parameters to control tail reset, transient detection, and ducking.",
};
} // namespace

//==================================================================================================
const kesh::ParameterRange& LumiroGUI::beatReadoutRange()
{
    // Static because timeBaseChanged gives the time marker a pointer to this range, which has to
    // stay valid after the call.
    static const kesh::ParameterRange range (0.0f, 0.002f, {});
    return range;
}

LumiroGUI::LumiroGUI (LumiroAudioProcessor* processor)
    : kesh::PluginEditor (*processor), lumiroProcessor (*processor)
{
    // The envelope colours join the scheme under the user's scheme file; the product's own
    // schemes are written beside the user's where missing and stand in for a missing file.
    addEnvelopeColourDefaults (*colorScheme);
    // The scheme name is read from the global settings, so this tree has to be fetched before the
    // scheme is loaded.
    globalParams = getStateChild (ids::globalparams);
    writeShippedSchemeFiles (colorScheme->getSchemeFolder());
    loadProductScheme (*colorScheme, globalParams[ids::guicolorscheme].toString());
    // The scheme has to be complete by now: the build steps below read their colours from it once,
    // while they create the widgets.
    updateLookAndFeelColours();
    envelopesTree = getStateChild (ReverbIds::envelopes);

    // findEnvData hands out pointers to these records, so the lists must not grow or be replaced
    // once the pages exist.
    tabEnvelopes = makeEnvelopeRecords();
    paramsData.setTree (getStateChild (ids::params), getUndoManager());
    // This is a second reverb model beside the processor's own. The tail preview refers to it, so
    // it has to exist before the preview, and buildDisplay in turn needs the finished preview.
    displayController = std::make_unique<kesh::ReverbDataController>();
    displayController->attachToData (nullptr, getUndoManager(), getStateTree(), false);
    displayCoalescing.emplace (*displayController);
    processorCoalescing.emplace (lumiroProcessor.getReverbData());
    tailPreview = std::make_unique<kesh::TailPreviewUnderlay> (*displayController);

    // The order counts: registerCallbacks reaches the display, the knobs and the pages, and ends
    // up showing a tab, so it can only come after everything else is built.
    buildHeader();
    buildDisplay();
    buildGlobalControls();
    buildPages();
    buildTabButtons();
    registerCallbacks();
}

LumiroGUI::~LumiroGUI()
{
    // This handler and those cleared below capture the editor; a call arriving during destruction
    // would reach widgets that are already gone.
    displayController->onSettingsPublished = nullptr;
    envelopeEditor->underlay = nullptr; // the tail preview goes before the editor
    visibleRangeSlider->removeMouseListener (&rangeZoneTracker);
    // The undo manager is not owned here and may live on, so it must not keep a pointer to this
    // listener.
    if (auto* um = getUndoManager())
        um->removeChangeListener (this);
    // The tree wrappers outlive the widgets that their callbacks touch: they fall silent first.
    paramsData.propertyCallbacks.clear();
    displayData.propertyCallbacks.clear();
    visibleRangeData.onPropertyChanged = nullptr;
    volumeEnvelope.onChange = nullptr;
    settingsBlocker.reset();
    // The pages' knobs and labels call back into this editor: they go before the display.
    pages = {};
    // The pages go in the reverse of the order in which buildPages made them, after the raw
    // pointers to them have been cleared.
    dynamicsPage.reset();
    stereoPage.reset();
    effectsPage.reset();
    freqsPage.reset();
    mainPage.reset();
}

double LumiroGUI::nowSeconds() const
{
    // An installed clock is expected to return seconds. Without one JUCE's millisecond counter is
    // scaled, so 2500 ms becomes 2.5.
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes() * 0.001;
}

// An empty clock is allowed and returns the editor to JUCE's counter.
void LumiroGUI::setClock (Clock newClock) { clock = std::move (newClock); }

//==================================================================================================
// Construction

void LumiroGUI::buildHeader()
{
    const juce::String settingsTip ("Click to open the plugin settings and info page.");
    settingsButton = std::make_unique<juce::TextButton> ("new button");
    addAndMakeVisible (*settingsButton);
    settingsButton->setTooltip (settingsTip);
    settingsButton->setButtonText ({});
    // Both colours have an alpha of zero and the text is empty, so the button itself shows nothing
    // and only offers a clickable area.
    settingsButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0x00ffffff));
    settingsButton->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x004444ff));
    describe (*settingsButton, "settings", settingsTip);

    titleLabel = std::make_unique<juce::Label> ("title", "Lumiro");
    addAndMakeVisible (*titleLabel);
    titleLabel->setFont (juce::Font (juce::FontOptions (23.0f, juce::Font::bold)));
    titleLabel->setJustificationType (juce::Justification::centredLeft);
    titleLabel->setEditable (false, false, false);
    titleLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    titleLabel->setColour (juce::Label::textColourId, getColour ("texttitle"));

    gearButton = std::make_unique<kesh::GearButton> ("settings button");
    addAndMakeVisible (*gearButton);
    gearButton->setTooltip (settingsTip);
    gearButton->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    describe (*gearButton, "settings", settingsTip);

    presetSection = std::make_unique<kesh::PresetSection> (this);
    addAndMakeVisible (*presetSection);

    const auto content = getColour ("buttoncontent");
    undoButton = std::make_unique<kesh::IconButtonVT> ("undo");
    redoButton = std::make_unique<kesh::IconButtonVT> ("redo");
    for (auto* b : { undoButton.get(), redoButton.get() })
    {
        addAndMakeVisible (*b);
        auto icon = b == undoButton.get() ? kesh::makeUndoIcon (content) : kesh::makeRedoIcon (content);
        b->setImages (icon.get());
        b->setIconIndent (1.0f);
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    }
    const juce::String bypassTip ("Enable audio processing. When disabled, the audio goes through the plugin unaltered. "
                                  "Supported hosts hook up plugin bypass to this button.");
    bypassButton = std::make_unique<kesh::IconButtonVT> ("new button");
    addAndMakeVisible (*bypassButton);
    bypassButton->setTooltip (bypassTip);
    bypassButton->setImages (kesh::makePowerIcon (content).get());
    bypassButton->setColour (juce::TextButton::buttonColourId, getColour ("backgroundtop"));
    bypassButton->setIconIndent (1.5f);
    describe (*bypassButton, "processing on/off", bypassTip);

    auto manager = std::make_unique<kesh::PresetGUIManager> (getStateTree(), juce::String(), LumiroAudioProcessor::productInfo().presetExtension,
                                                             kesh::PresetGUIManager::fullFeatures, kesh::getPresetsFolder(),
                                                             ids::loadprogram, ids::exportprogram);
    // The preset section gets a plain pointer while the editor keeps ownership. Moving the
    // unique_ptr on the next line does not move the object, so the pointer stays good.
    presetSection->presetManager = manager.get();
    presetManager = std::move (manager);
    settingsPage = std::make_unique<kesh::LumiroSettingsPane> (this);
    // Added as a child but left invisible, unlike the other header parts; it has to be shown
    // explicitly.
    addChildComponent (*settingsPage);
    // Clicks pass through the title to what lies behind it. The settings button was added earlier
    // and is therefore further back, so a click on the title can reach it.
    titleLabel->setInterceptsMouseClicks (false, false);

    // The name of the command key depends on the platform, so the shortcut texts are put together
    // at run time.
    const auto ctrl = kesh::platform::getCommandKeyName();
    const auto undoTip = "**Undo** the last step.\nShortcut: " + ctrl + "-Z";
    const auto redoTip = "**Redo** the last undo step.\nShortcut: Shift-" + ctrl + "-Z, " + ctrl + "-Y";
    undoButton->setTooltip (undoTip);
    redoButton->setTooltip (redoTip);
    describe (*undoButton, "undo", undoTip);
    describe (*redoButton, "redo", redoTip);
}

void LumiroGUI::buildDisplay()
{
    kesh::ControlMakers make { *this, *this };
    envelopeEditor = std::make_unique<kesh::EnvelopeEditorCS> (this);
    // The tail preview and the reflection overlay are drawn from the display-only reverb model,
    // and drawn again whenever it takes new settings. The grid snaps while times are in beats.
    envelopeEditor->underlay = tailPreview.get();
    envelopeEditor->timeBaseProperty = ReverbIds::timebase;
    // The model can publish new settings at any time during the editor's life, hence the null
    // check. The flag is set before the repaint is requested, so the next paint already finds it.
    displayController->onSettingsPublished = [this] {
        if (envelopeEditor != nullptr)
        {
            envelopeEditor->previewDirty = true;
            envelopeEditor->repaint();
        }
    };
    envelopeEditor->setBorders();
    envelopeEditor->attachVisibleRangeVT (envelopesTree.getChildWithName (ids::visrange));
    addAndMakeVisible (*envelopeEditor);
    envelopeEditor->setTitle ("envelopes");
    // The active envelope's label is tinted, so the highlight has to follow each change of the
    // active layer.
    envelopeEditor->onActiveLayerChanged = [this] { updateLabelHighlight(); };

    visibleRangeSlider = std::make_unique<kesh::GrabRangeSlider> (juce::String());
    addAndMakeVisible (*visibleRangeSlider);
    visibleRangeSlider->setSliderStyle (juce::Slider::TwoValueHorizontal);
    visibleRangeSlider->setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    // The slider works in fractions of the display's whole time extent, while the visible range
    // tree holds times. visibleRangeSliderMoved multiplies by the extent and visibleRangeChanged
    // divides by it.
    visibleRangeSlider->setRange (0.0, 1.0);
    visibleRangeSlider->setColours (getColour ("scrollbarrail"), getColour ("scrollbarhandle"), getColour ("scrollbarhandleselected"));
    visibleRangeSlider->setTitle ("visible time range");
    visibleRangeData.setTree (envelopesTree.getChildWithName (ids::visrange), getUndoManager());
    // Slider and tree update each other. The circle ends in visibleRangeChanged, which sets the
    // slider without a notification.
    visibleRangeSlider->onValueChange = [this] { visibleRangeSliderMoved(); };
    visibleRangeSlider->addMouseListener (&rangeZoneTracker, false);
    visibleRangeData.onPropertyChanged = [this] (juce::ValueTree&, juce::Identifier) { visibleRangeChanged(); };
    // Setting the handler does not run it, so the slider is brought to the stored range by hand.
    visibleRangeChanged();
    envelopeEditor->setWheelTargets (visibleRangeSlider.get());

    const juce::String gridTip ("Select the **beat grid** display step size in beats (1/4 beat means one per each 16th note.");
    auto& grid = make.combo (timeGridCombo, paramsData.getTree(), ids::timegrid, pr::timeGrid, gridTip, "time grid");
    grid.setJustificationType (juce::Justification::centred);
    grid.setColour (juce::ComboBox::backgroundColourId, getColour ("backgroundtopmost"));
    grid.onChange = [this] { envelopeEditor->updateEnvelopeLength(); };
    auto snapIcon = kesh::makeSnapIcon (getColour ("buttoncontent"));
    auto& snap = make.iconToggle (snapButton, paramsData.getTree(), ids::snapgrid, *snapIcon,
                                  "Snap edited envelope points to the time grid and display the grid as lines.", "snap to grid");
    snap.setIconIndent (-0.5f);
}

void LumiroGUI::buildGlobalControls()
{
    kesh::ControlMakers make { *this, *this };
    auto* um = getUndoManager();
    const auto params = paramsData.getTree();

    // Reverb time: the knobs edit the local "dat" tree; its changes become commands.
    const juce::String timeTip ("Reverb time in milliseconds/beats. This is the time position of the last control point of the "
                                "volume envelope, where -inf dB is reached.\nChanging this value scales all 20 envelopes in time.");
    make.label (reverbTimeLabel, "reverb time", timeTip);
    displayData.setTree (juce::ValueTree (ids::dat), nullptr);
    // Both knobs are attached to the same property and differ in their range. The local tree has
    // no undo manager because it only mirrors the envelope; the real edit is made by the command
    // posted below.
    make.valueKnob (reverbTimeMsKnob, "reverb time", displayData.getTree(), ids::timems, pr::reverbTimeMs, timeTip, nullptr);
    make.valueKnob (reverbTimeBeatsKnob, "reverb time", displayData.getTree(), ids::timems, pr::reverbTimeBeats, timeTip, nullptr);
    for (auto* k : { reverbTimeMsKnob.get(), reverbTimeBeatsKnob.get() })
        kesh::setControlParameterIndex (*k, 2);
    // Turning a knob to 2500 posts a changereverbtime command with timems 2500. When the volume
    // envelope changes as a result, its handler below writes the last point's time back. A JUCE
    // tree reports only values that differ, so writing back the same 2500 ends the circle.
    displayData.setPropertyCallback (ids::timems, [this] (const juce::var& v) {
        juce::ValueTree command (ReverbIds::changereverbtime);
        command.setProperty (ids::timems, static_cast<double> (v), nullptr);
        postGuiEvent (command);
    });
    volumeEnvelope.attachTo (kesh::DataTree (envelopesTree.getChildWithName (ids::volume), nullptr));
    volumeEnvelope.onChange = [this] {
        const int n = volumeEnvelope.getNumPoints();
        // With points at 0, 40 and 1800 ms the knobs show 1800. An envelope without points gives
        // 0, which also avoids asking for point -1.
        displayData[ids::timems] = n > 0 ? volumeEnvelope.getPoint (n - 1).timeMs : 0.0;
    };
    // Called once by hand to fill the knobs, since nothing has changed in the envelope yet. It
    // comes after the local tree has been set up, because it writes to it.
    volumeEnvelope.onChange();

    // Time base.
    make.radioTextButton (timeBaseMsButton, pr::timeBase.getItemText (0),
                          false, "Use **milliseconds** as the time base for all envelopes, timing is independent of the project/host tempo.");
    make.radioTextButton (timeBaseBeatsButton, pr::timeBase.getItemText (1), false,
                          "Use **beats per minute** as the time base for all envelopes, timing changes with project/host tempo.\n"
                          "Note: This recalculates/updates the reverb whenever the host tempo changes. Not all hosts correctly "
                          "supply tempo information.");
    timeBaseMsButton->setConnectedEdges (juce::Button::ConnectedOnRight);
    timeBaseBeatsButton->setConnectedEdges (juce::Button::ConnectedOnLeft);
    for (auto* b : { timeBaseMsButton.get(), timeBaseBeatsButton.get() })
        kesh::setControlParameterIndex (*b, 1);
    // The numbers are the values stored in timebase: timeBaseChanged treats 0 as milliseconds and
    // 1 as beats. They also match the item texts used for the buttons above.
    timeBaseButtons.addButton (timeBaseMsButton.get(), 0);
    timeBaseButtons.addButton (timeBaseBeatsButton.get(), 1);
    timeBaseButtons.attachToProperty (params, ReverbIds::timebase, um);

    // Dry and wet.
    auto lock = kesh::makeLockIcon (getColour ("buttoncontent"));
    make.iconToggle (dryLockButton, params, ReverbIds::leveldrylock, *lock,
                     "Dry level lock: When enabled, the dry level stays constant when presets are switched.\nNote: Overwrite "
                     "the 'Init' preset to start with a different default.",
                     "dry level lock");
    const juce::String dryTip ("Dry signal level. This is the input signal going directly to the output without any delay or "
                               "processing besides the level change.");
    make.label (dryLabel, "dry", dryTip);
    make.valueKnob (dryKnob, "dry level", params, ids::leveldry, pr::levelDb, dryTip, um);
    make.iconToggle (wetLockButton, params, ReverbIds::levelwetlock, *lock,
                     "Wet level lock: When enabled, the wet level stays constant when presets are switched.\nNote: Overwrite "
                     "the 'Init' preset to start with a different default.",
                     "wet level lock");
    const juce::String wetTip ("The master level of everything the plugin adds to the signal going through.");
    make.label (wetLabel, "wet", wetTip);
    make.valueKnob (wetKnob, "wet level", params, ids::levelwet, pr::levelDb, wetTip, um);
    for (auto* c : std::initializer_list<juce::Component*> { dryLabel.get(), dryKnob.get() })
        kesh::setControlParameterIndex (*c, 5);
    for (auto* c : std::initializer_list<juce::Component*> { wetLabel.get(), wetKnob.get() })
        kesh::setControlParameterIndex (*c, 6);

    // Pre-delay.
    const juce::String preTip ("The duration of the **pre-delay** applied to reflections and body.\nNote: if the pre-delay is "
                               "short enough to fit inside the room size, this value affects the generation of the reflections "
                               "based on room geometry.");
    make.label (preDelayLabel, "pre-delay", preTip);
    // All three knobs edit the one predelayms property, each through its own range. Changing the
    // unit therefore leaves the stored value alone and only changes which knob is visible.
    make.valueKnob (preDelayMsKnob, "pre-delay", params, ReverbIds::predelayms, pr::preDelayMs, preTip, um);
    make.valueKnob (preDelayBeatsKnob, "pre-delay", params, ReverbIds::predelayms, pr::preDelayBeats, preTip, um);
    make.valueKnob (preDelayMetersKnob, "pre-delay", params, ReverbIds::predelayms, pr::preDelayMetres, preTip, um);
    for (auto* k : { preDelayMsKnob.get(), preDelayBeatsKnob.get(), preDelayMetersKnob.get() })
        kesh::setControlParameterIndex (*k, 4);
    make.radioTextButton (preDelayMsButton, pr::preDelayBase.getItemText (0), false,
                          "Use **milliseconds** as the time base for the pre-delay, timing is independent of the project/host tempo.");
    make.radioTextButton (preDelayMetersButton, pr::preDelayBase.getItemText (1), false,
                          "Use **distance in meters** as the time base for the pre-delay, timing is independent of the project/host "
                          "tempo.");
    make.radioTextButton (preDelayBeatsButton, pr::preDelayBase.getItemText (2), false,
                          "Use **beats per minute** as the time base for the pre-delay, timing changes with project/host tempo.\n"
                          "Note: **beats** time base recalculates/updates the reverb whenever the host tempo changes. Not all "
                          "hosts correctly supply tempo information.");
    preDelayMsButton->setConnectedEdges (juce::Button::ConnectedOnRight);
    preDelayMetersButton->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    preDelayBeatsButton->setConnectedEdges (juce::Button::ConnectedOnLeft);
    for (auto* b : { preDelayMsButton.get(), preDelayMetersButton.get(), preDelayBeatsButton.get() })
        kesh::setControlParameterIndex (*b, 3);
    // These numbers are stored in predelaybase and compared again in registerCallbacks, where 0
    // shows the milliseconds knob, 1 the metres knob and 2 the beats knob. Metres come before
    // beats, both here and in the item texts.
    preDelayBaseButtons.addButton (preDelayMsButton.get(), 0);
    preDelayBaseButtons.addButton (preDelayMetersButton.get(), 1);
    preDelayBaseButtons.addButton (preDelayBeatsButton.get(), 2);
    preDelayBaseButtons.attachToProperty (params, ReverbIds::predelaybase, um);
}

void LumiroGUI::buildPages()
{
    mainPage = std::make_unique<kesh::MainTabPage> (*this);
    freqsPage = std::make_unique<kesh::FreqsTabPage> (*this);
    effectsPage = std::make_unique<kesh::EffectsTabPage> (*this);
    stereoPage = std::make_unique<kesh::StereoTabPage> (*this);
    dynamicsPage = std::make_unique<kesh::DynamicsTabPage> (*this);
    // The position in this array is the tab number, so it has to follow the order of the tab
    // names. The array does not own the pages; the unique_ptr members do.
    pages = { mainPage.get(), freqsPage.get(), effectsPage.get(), stereoPage.get(), dynamicsPage.get() };
    for (auto* page : pages)
        addAndMakeVisible (*page);
}

void LumiroGUI::buildTabButtons()
{
    for (int i = 0; i < numTabs; ++i)
    {
        auto b = std::make_unique<kesh::LumiroTabButton> (tabNames[i]);
        b->setButtonText (tabNames[i]);
        b->setTooltip (tabTooltips[i]);
        describe (*b, tabNames[i], tabTooltips[i]);
        // The helper gets the plain pointer before ownership moves into the array below; the
        // button itself stays where it is in memory.
        tabButtonsHelper.addButton (b.get(), i);
        addAndMakeVisible (*b);
        tabButtons[(size_t) i] = std::move (b);
    }
    // Attached after the loop, when all the buttons are known to the helper. The undo manager is
    // passed along, so choosing a tab goes through it like other edits.
    tabButtonsHelper.attachToProperty (paramsData.getTree(), ReverbIds::enveditmode, getUndoManager());
}

void LumiroGUI::registerCallbacks()
{
    auto& p = paramsData;
    // The handlers hold the display as a plain pointer, which is sound only because the destructor
    // clears them before the display goes.
    auto* display = envelopeEditor.get();
    const auto lengthChanged = [display] (const juce::var&) { display->updateEnvelopeLength(); };
    p.setPropertyCallbackAndNotify (ids::randomseed, lengthChanged);
    p.setPropertyCallbackAndNotify (ReverbIds::reflectionsroomsize, lengthChanged);
    p.setPropertyCallbackAndNotify (ReverbIds::reflectionsconfig, lengthChanged);
    // The pages' own: main (reflections level), freqs (equaliser switches), effects (effect
    // switches), dynamics (tail reset, ducking, meters), stereo (the width crossover's state).
    for (auto* page : { (kesh::TabPage*) mainPage.get(), (kesh::TabPage*) freqsPage.get(), (kesh::TabPage*) effectsPage.get(),
                        (kesh::TabPage*) dynamicsPage.get(), (kesh::TabPage*) stereoPage.get() })
        page->registerCallbacks();

    // By now each page has registered its handlers. showTab relies on that, since it ends with
    // tabShown, where pages send their switch properties again.
    p.setPropertyCallbackAndNotify (ReverbIds::enveditmode, [this] (const juce::var& v) { showTab (kesh::toIntSaturated (v)); });
    // Setting the size makes JUCE call resized, so every widget that the layout touches has to
    // exist by this point.
    setSize (designWidth, designHeight);
    p.setPropertyCallbackAndNotify (ReverbIds::timebase, [this] (const juce::var& v) { timeBaseChanged (kesh::toIntSaturated (v)); });
    p.setPropertyCallbackAndNotify (ReverbIds::predelaybase, [this] (const juce::var& v) {
        // Exactly one knob is visible for 0, 1 or 2; any other stored number hides all three.
        const int base = kesh::toIntSaturated (v);
        preDelayMsKnob->setVisible (base == 0);
        preDelayMetersKnob->setVisible (base == 1);
        preDelayBeatsKnob->setVisible (base == 2);
    });
    p.setPropertyCallbackAndNotify (ReverbIds::predelayms, lengthChanged);
    p.setPropertyCallbackAndNotify (ids::snapgrid, [display] (const juce::var&) { display->repaint(); });

    setOpaque (true);
    // The undo manager may be missing, so each use checks for null. As its listener the editor
    // learns of undo steps made elsewhere too.
    if (auto* um = getUndoManager())
        um->addChangeListener (this);
    updateUndoButtons();

    undoButton->onClick = [this] {
        if (auto* um = getUndoManager())
            um->undo();
    };
    redoButton->onClick = [this] {
        if (auto* um = getUndoManager())
            um->redo();
    };
    settingsButton->onClick = [this] { showGlobalSettings(); };
    // The gear gets a copy of the handler, so a later change to the settings button's handler
    // would not carry over.
    gearButton->onClick = settingsButton->onClick;
    // The button means "processing on", the opposite of the stored bypass. With bypass false it is
    // lit; a click turns it off and stores true, and the property's handler then sets the same off
    // state without a notification, so no second click is triggered.
    bypassButton->setClickingTogglesState (true);
    bypassButton->onClick = [this] { toggleBypass(); };
    p.setPropertyCallbackAndNotify (ids::bypass, [this] (const juce::var& v) {
        bypassButton->setToggleState (! static_cast<bool> (v), juce::dontSendNotification);
    });
}

//==================================================================================================
// Lookups

std::optional<std::pair<LumiroGUI::EnvData*, int>> LumiroGUI::findEnvData (const juce::Identifier& envelopeId)
{
    // The dynamics tab is left out of the search because it has no envelope records. The result
    // points into the record list, so changes made through it are seen by all users of that
    // record.
    for (int tab = 0; tab < dynamicsTab; ++tab)
        for (auto& r : tabEnvelopes[(size_t) tab])
            if (r.envelopeId == envelopeId)
                return std::pair { &r, tab };
    return std::nullopt;
}

LumiroGUI::EnvControls* LumiroGUI::findEnvControls (const juce::Identifier& envelopeId)
{
    // Goes through the pages in tab order and returns the first match. A null result means that no
    // page has a pair of that name, and envKnob and envLabel pass it on.
    for (auto* page : pages)
        if (auto* pair = page->findEnvelopePair (envelopeId))
            return pair;
    return nullptr;
}

kesh::EnvKnob* LumiroGUI::envKnob (const juce::Identifier& envelopeId)
{
    auto* c = findEnvControls (envelopeId);
    return c != nullptr ? c->knob.get() : nullptr;
}

kesh::LabelColoredUnderlay* LumiroGUI::envLabel (const juce::Identifier& envelopeId)
{
    auto* c = findEnvControls (envelopeId);
    return c != nullptr ? c->label.get() : nullptr;
}

//==================================================================================================
// Tabs and envelopes

int LumiroGUI::effectiveTab (int tab) const
{
    // The stored number may be out of range: 9 becomes 4, the dynamics tab, and -1 becomes 0. With
    // a single output channel the stereo tab has nothing to offer, so 3 becomes the main tab. The
    // stored property itself is not changed.
    int t = juce::jlimit (0, (int) dynamicsTab, tab);
    if (t == stereoTab && kesh::toIntSaturated (paramsData.getTree()[ids::numoutch]) == 1)
        t = mainTab;
    return t;
}

void LumiroGUI::showTab (int tab)
{
    // The steps have a fixed order: hide the layers, swap the pages, attach the new envelopes,
    // then let the page hide those that are switched off.
    const int t = effectiveTab (tab);
    {
        // The lock covers only the walk over the layers and is released before the pages and
        // envelopes are touched.
        const juce::ScopedLock lock (envelopeEditor->layerLock);
        for (auto* layer : envelopeEditor->layers)
            layer->setVisible (false);
    }
    // The other pages are hidden before the new one is shown, so two pages are never visible
    // together.
    for (int g = 0; g < numTabs; ++g)
        if (g != t)
            pages[(size_t) g]->setShown (false);
    pages[(size_t) t]->setShown (true);

    const auto& records = tabEnvelopes[(size_t) t];
    // Record i goes to layer i, so the layers are reused from tab to tab. The main tab has two
    // records and leaves the rest hidden as set above; the dynamics tab has none, so all of them
    // stay hidden.
    for (int i = 0; i < (int) records.size(); ++i)
    {
        const auto& r = records[(size_t) i];
        envelopeEditor->attachEnvelopeVT (i, envelopesTree.getChildWithName (r.envelopeId), getColour (r.colourId.toString()),
                                          r.range);
    }
    // Reflections are drawn over the tail only on the main tab. The comparison avoids a repaint of
    // the display when nothing changes.
    const bool reflections = t == mainTab;
    if (tailPreview->showReflections != reflections)
    {
        tailPreview->showReflections = reflections;
        envelopeEditor->repaint();
    }

    // Must follow the attaching above: the freqs and effects pages use this call to hide the
    // envelopes of whatever is switched off.
    pages[(size_t) t]->tabShown();
    updateLabelHighlight();
    repaint();
}

void LumiroGUI::focusEnvelope (const juce::Identifier& envelopeId)
{
    // An unknown envelope id leaves the tab and the display as they are.
    const auto found = findEnvData (envelopeId);
    if (! found)
        return;
    // Writing the property runs showTab before the next line, so the layers already carry the new
    // tab's envelopes when they are searched. If the tab was shown already, nothing runs and the
    // layers are right as they stand.
    paramsData[ReverbIds::enveditmode] = found->second;
    int layerIndex = -1;
    {
        const juce::ScopedLock lock (envelopeEditor->layerLock);
        for (int i = 0; i < envelopeEditor->layers.size(); ++i)
            if (envelopeEditor->layers[i]->controller.envelopeTree.getTree().getType() == envelopeId)
            {
                layerIndex = i;
                break;
            }
    }
    // The index stays -1 when showTab fell back to another tab, for instance for a stereo envelope
    // with one output channel. The display order is then left alone.
    if (layerIndex >= 0)
        envelopeEditor->setDisplayOrder (layerIndex, true);
}

void LumiroGUI::updateLabelHighlight()
{
    // Stays empty when no layer is active or the active one is hidden. An empty identifier matches
    // no record, so all labels of the tab lose their tint.
    juce::Identifier active;
    {
        const juce::ScopedLock lock (envelopeEditor->layerLock);
        const int a = envelopeEditor->activeLayer;
        // The index is checked first because it may be negative or beyond the last layer.
        if (juce::isPositiveAndBelow (a, envelopeEditor->layers.size()) && envelopeEditor->layers[a]->isVisible())
            active = envelopeEditor->layers[a]->controller.envelopeTree.getTree().getType();
    }
    // The records of the tab that is shown (with showTab's fallbacks).
    int t = effectiveTab (kesh::toIntSaturated (paramsData.getTree()[ReverbIds::enveditmode]));
    // The dynamics tab has no labels of its own to tint. Its layers are hidden, so going through
    // the main tab's records clears any tint left there.
    if (t == dynamicsTab)
        t = mainTab;
    for (auto& r : tabEnvelopes[(size_t) t])
    {
        // A record keeps a null label until its control pair exists, and this method can be called
        // before that.
        if (r.label == nullptr)
            continue;
        // An alpha of 77 out of 255 is about 30 percent, so the label text stays readable on the
        // tint.
        const auto colour = r.envelopeId == active ? getColour (r.colourId.toString()).withAlpha ((juce::uint8) 77)
                                                   : juce::Colours::transparentBlack;
        if (r.label->underlayColour != colour)
        {
            r.label->underlayColour = colour;
            r.label->repaint();
        }
    }
}

//==================================================================================================
// Global controls

void LumiroGUI::timeBaseChanged (int value)
{
    const bool beats = value == 1;
    // The display work is done only when the mode really changes; the visibility of the controls
    // below is set on every call, so the first call puts them right even if the mode already fits.
    if (beats != envelopeEditor->tempoMode)
    {
        envelopeEditor->tempoMode = beats;
        if (envelopeEditor->timeGuide != nullptr && envelopeEditor->timeGuide->marker != nullptr)
        {
            // Setting null takes the beat readout away again when the editor returns to
            // milliseconds.
            envelopeEditor->timeGuide->marker->readoutRange = beats ? &beatReadoutRange() : nullptr;
            envelopeEditor->timeGuide->marker->repaint();
        }
        // The cached background belongs to the old time base, so it is dropped before the display
        // updates.
        envelopeEditor->dropBackgroundCache();
        envelopeEditor->updateEnvelopeLength();
    }
    reverbTimeMsKnob->setVisible (value == 0);
    reverbTimeBeatsKnob->setVisible (beats);
    timeGridCombo->setVisible (beats);
    snapButton->setVisible (beats);
    // The visible controls differ between the two time bases, so the layout is run again.
    resized();
}

void LumiroGUI::visibleRangeSliderMoved()
{
    if (! visibleRangeData.getTree().isValid())
        return;
    const double length = envelopeEditor->timeExtent;
    // Both ends are read before anything is written. Each write below calls visibleRangeChanged at
    // once, which sets the slider back to the tree's values, so reading the upper end later would
    // return the old one.
    const double lower = visibleRangeSlider->getMinValue(), upper = visibleRangeSlider->getMaxValue();
    // The slider's own zone counts while it reports one; otherwise the zone noted in
    // rangeSliderZone is used. That one is cleared right after, so it applies to a single change
    // only.
    const int zone = visibleRangeSlider->activeZone != kesh::GrabRangeSlider::none ? visibleRangeSlider->activeZone : rangeSliderZone;
    rangeSliderZone = kesh::GrabRangeSlider::none;
    switch (zone)
    {
        case kesh::GrabRangeSlider::none:
            break;
        case kesh::GrabRangeSlider::minHandle:
            // Only the end that was moved is written, so the other keeps its exact stored time and
            // is not put through the division and multiplication again. With an extent of 4000 and
            // a lower value of 0.25, min becomes 1000.
            visibleRangeData[ids::min] = length * lower;
            break;
        case kesh::GrabRangeSlider::maxHandle:
            visibleRangeData[ids::max] = length * upper;
            break;
        default:
            // Any other zone moves the range as a whole, so both ends are stored.
            visibleRangeData[ids::min] = length * lower;
            visibleRangeData[ids::max] = length * upper;
            break;
    }
}

void LumiroGUI::visibleRangeChanged()
{
    // An extent of zero or less would make the divisions below meaningless, so the slider keeps
    // its position until there is one.
    const double length = envelopeEditor->timeExtent;
    if (length <= 0.0)
        return;
    // The range as the envelope editor reads it: a hostile one (not finite, reversed) would send
    // the slider's two values chasing each other for ever.
    const auto range = kesh::EnvelopeEditorCS::readVisibleRange (visibleRangeData.getTree());
    // With an extent of 4000, a range from 1000 to 3000 gives 0.25 and 0.75. A range reaching
    // beyond the extent is cut to the slider's limits, while the tree keeps its values.
    visibleRangeSlider->setMinAndMaxValues (juce::jlimit (0.0, 1.0, range.getStart() / length),
                                            juce::jlimit (0.0, 1.0, range.getEnd() / length), juce::dontSendNotification);
    // The smallest span is four time units, expressed as a fraction: 0.001 for an extent of 4000.
    // It has to be worked out again whenever the extent changes.
    visibleRangeSlider->minimumSpan = (float) (4.0 / length);
}

void LumiroGUI::toggleBypass()
{
    // Only the property is flipped here; the button's look follows from the property's handler, so
    // a change made by the host or a preset is shown in the same way.
    paramsData[ids::bypass] = ! static_cast<bool> (paramsData.getTree()[ids::bypass]);
}

void LumiroGUI::updateUndoButtons()
{
    // Without an undo manager both buttons are disabled.
    auto* um = getUndoManager();
    undoButton->setEnabled (um != nullptr && um->canUndo());
    redoButton->setEnabled (um != nullptr && um->canRedo());
}

void LumiroGUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Messages from any other broadcaster are ignored.
    if (source == getUndoManager())
        updateUndoButtons();
}
