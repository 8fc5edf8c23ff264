#pragma once

// The product's editor: the envelope display with its range slider, grid and snap, the controls
// that every tab shares (title and settings, presets, undo, redo, bypass, reverb time with its
// time base, pre-delay with its base, dry and wet with their preset locks) and five tabs ("main",
// "freqs", "effects", "stereo", "dynamics"), each a page of its own (kesh::TabPage) that holds
// its controls and envelope knobs; the editor shows one page and attaches that tab's envelopes to
// the display. The processor hands it to the host inside a kesh::ScalablePluginEditor.
//
// Every widget reads and writes the plug-in data tree ("params", "globalparams", "envelopes")
// through the processor's undo manager; what is no property (a new reverb time, a new noise seed)
// is a command tree appended to "guievents". The editor keeps no copy of a value except its local
// "dat" tree, which holds the reverb time that the reverb-time knobs show; the processor's answer
// to "changereverbtime" comes back through the "volume" envelope.
//
// The editor lays itself out at its design size of 578 x 336; the wrapper scales it as a whole.
// A colour-scheme change replaces the whole editor inside its wrapper, asynchronously, keeping the
// tab, time base, visible range and an open settings page (everything lives in the tree).
//
// Message thread only. The audio thread never meets the editor: run-time values (meters, the
// automatic tail reset) reach it through properties that the processor's timer writes on the
// message thread.

#include "kesh/core/CSplineEnvelopeController.h"
#include "kesh/core/DataTree.h"
#include "kesh/gui/BoundButtons.h"
#include "kesh/gui/EnvelopeEditor.h"
#include "kesh/gui/GrabRangeSlider.h"
#include "kesh/gui/Knob.h"
#include "kesh/gui/Labels.h"
#include "kesh/gui/PluginEditor.h"
#include "kesh/gui/PresetSection.h"
#include "kesh/gui/RadioButtonsEnumHelperVT.h"
#include "lumiro/ReverbDataController.h"
#include "lumiro/gui/ControlMakers.h"
#include "lumiro/gui/DynamicsTabPage.h"
#include "lumiro/gui/EffectsTabPage.h"
#include "lumiro/gui/FreqsTabPage.h"
#include "lumiro/gui/LumiroSettingsPane.h"
#include "lumiro/gui/LumiroTabButton.h"
#include "lumiro/gui/MainTabPage.h"
#include "lumiro/gui/StereoTabPage.h"
#include "lumiro/gui/TailPreview.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LumiroAudioProcessor;

class LumiroGUI : public kesh::PluginEditor, public juce::ChangeListener
{
public:
    /** One editable envelope, and the label and knob made for it. */
    using EnvData = kesh::EnvelopeRecord;
    using EnvControls = kesh::EnvelopePair;

    enum Tab
    {
        mainTab = 0,
        freqsTab,
        effectsTab,
        stereoTab,
        dynamicsTab,
        numTabs
    };

    static constexpr int designWidth = 578;
    static constexpr int designHeight = 336;

    /** Seconds of a monotonic clock (injected by tests). */
    using Clock = std::function<double()>;

    explicit LumiroGUI (LumiroAudioProcessor* processor);
    ~LumiroGUI() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void hideGlobalSettings() override;
    void timerUpdate() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Shows the page and attaches the envelopes of a tab ("enveditmode"). */
    void showTab (int tab);
    /** The tab that showTab shows for a value: negative values show "main", values above 4
        "dynamics", and "stereo" falls back to "main" with one output. */
    int effectiveTab (int tab) const;
    void showGlobalSettings();
    /** Shows the tab of the envelope and brings its layer to the front. */
    void focusEnvelope (const juce::Identifier& envelopeId);
    /** Tints the label of the envelope that is active in the display. */
    void updateLabelHighlight();
    /** The record of an envelope and its tab, searched in tab order. */
    std::optional<std::pair<EnvData*, int>> findEnvData (const juce::Identifier& envelopeId);
    /** The label and knob of an envelope on any page; null for an unknown id. */
    EnvControls* findEnvControls (const juce::Identifier& envelopeId);
    kesh::EnvKnob* envKnob (const juce::Identifier& envelopeId);
    kesh::LabelColoredUnderlay* envLabel (const juce::Identifier& envelopeId);
    /** The controls that showTab makes visible for a tab (its page's). */
    const std::vector<juce::Component*>& tabControls (int tab) const { return pages[(size_t) tab]->getControls(); }
    /** Runs the time of the tail-reset blink and the gear from this clock (an empty one restores
        the high-resolution counter). */
    void setClock (Clock newClock);
    /** The clock's time in seconds. */
    double nowSeconds() const;

    /** Beats shown by the display's time read-out in tempo mode: one per 500 ms. */
    static const kesh::ParameterRange& beatReadoutRange();
    /** The envelopes each tab edits, with their names, colours, ranges and tooltips. */
    static std::array<std::vector<EnvData>, numTabs> makeEnvelopeRecords();

    // ---- members, in construction order ------------------------------------------------------
    std::unique_ptr<kesh::LumiroSettingsPane> settingsPage;
    kesh::DataTree paramsData;
    juce::ValueTree globalParams;
    juce::ValueTree envelopesTree;
    kesh::DataTree displayData;
    kesh::CSplineEnvelopeController volumeEnvelope;
    kesh::DataTree visibleRangeData;
    std::array<std::vector<EnvData>, numTabs> tabEnvelopes;

    // the header
    std::unique_ptr<kesh::GearButton> gearButton;
    std::unique_ptr<juce::TextButton> settingsButton;
    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<kesh::PresetSection> presetSection;
    std::unique_ptr<kesh::IconButtonVT> undoButton, redoButton, bypassButton;

    // the right column
    std::unique_ptr<kesh::kxKnob2> reverbTimeMsKnob, reverbTimeBeatsKnob;
    std::unique_ptr<kesh::LabelColoredUnderlay> reverbTimeLabel;
    std::unique_ptr<juce::TextButton> timeBaseMsButton, timeBaseBeatsButton;
    kesh::RadioButtonsEnumHelperVT timeBaseButtons;
    std::unique_ptr<juce::TextButton> preDelayMsButton, preDelayBeatsButton, preDelayMetersButton;
    kesh::RadioButtonsEnumHelperVT preDelayBaseButtons;
    std::unique_ptr<kesh::kxKnob2> dryKnob;
    std::unique_ptr<kesh::LabelColoredUnderlay> dryLabel;
    std::unique_ptr<kesh::IconButtonVT> dryLockButton;
    std::unique_ptr<kesh::kxKnob2> wetKnob;
    std::unique_ptr<kesh::LabelColoredUnderlay> wetLabel;
    std::unique_ptr<kesh::IconButtonVT> wetLockButton;
    std::unique_ptr<kesh::LabelColoredUnderlay> preDelayLabel;
    std::unique_ptr<kesh::kxKnob2> preDelayMsKnob, preDelayMetersKnob, preDelayBeatsKnob;

    // the display
    std::unique_ptr<kesh::EnvelopeEditorCS> envelopeEditor;
    std::unique_ptr<kesh::GrabRangeSlider> visibleRangeSlider;
    std::unique_ptr<kesh::ComboBoxVT> timeGridCombo;
    std::unique_ptr<kesh::IconButtonVT> snapButton;
    std::unique_ptr<kesh::ReverbDataController> displayController;
    /** What the envelope editor draws under its layers: the display model's tail. */
    std::unique_ptr<kesh::TailPreviewUnderlay> tailPreview;
    // While the editor is open, the display model and the processor's model each publish once per
    // turn of the message loop, whatever a gesture step writes.
    std::optional<kesh::ReverbDataController::Coalescing> displayCoalescing, processorCoalescing;

    // the tabs: one page each, one shown at a time
    std::unique_ptr<kesh::MainTabPage> mainPage;
    std::unique_ptr<kesh::FreqsTabPage> freqsPage;
    std::unique_ptr<kesh::EffectsTabPage> effectsPage;
    std::unique_ptr<kesh::StereoTabPage> stereoPage;
    std::unique_ptr<kesh::DynamicsTabPage> dynamicsPage;
    std::array<kesh::TabPage*, numTabs> pages {};
    kesh::RadioButtonsEnumHelperVT tabButtonsHelper;
    std::array<std::unique_ptr<kesh::LumiroTabButton>, numTabs> tabButtons;

    std::unique_ptr<kesh::GUIBlocker> settingsBlocker;
    /** The part of the range slider that the mouse last pressed or dragged: the slider reports
        its values asynchronously, when the press may be over. */
    int rangeSliderZone = 0;
    /** True while a rebuild after a colour-scheme change is queued for this editor. */
    bool rebuildPending = false;

private:
    void buildHeader();
    void buildDisplay();
    void buildGlobalControls();
    void buildPages();
    void buildTabButtons();
    void registerCallbacks();

    void timeBaseChanged (int value);
    void visibleRangeSliderMoved();
    void visibleRangeChanged();
    void updateUndoButtons();
    void toggleBypass();
    void scheduleRebuild();

    struct RangeZoneTracker : juce::MouseListener
    {
        explicit RangeZoneTracker (LumiroGUI& g) : gui (g) {}
        void mouseDown (const juce::MouseEvent&) override { gui.rangeSliderZone = gui.visibleRangeSlider->activeZone; }
        void mouseDrag (const juce::MouseEvent&) override { gui.rangeSliderZone = gui.visibleRangeSlider->activeZone; }
        LumiroGUI& gui;
    };

    LumiroAudioProcessor& lumiroProcessor;
    RangeZoneTracker rangeZoneTracker { *this };
    Clock clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumiroGUI)
};
