#pragma once

// The product's editor: the envelope display with its range slider, grid and snap, the controls
// that every tab shares (title and settings, presets, undo, redo, bypass, reverb time with its
// time base, pre-delay with its base, dry and wet with their preset locks) and five tabs ("main",
// "freqs", "effects", "stereo", "dynamics") that switch which group of controls and which
// envelopes are shown. The processor hands it to the host inside a kesh::ScalablePluginEditor.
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

#include "kesh/core/DataTree.h"
#include "kesh/gui/BoundButtons.h"
#include "kesh/gui/ComboBoxes.h"
#include "kesh/gui/DragLabel.h"
#include "kesh/gui/EnvKnob.h"
#include "kesh/gui/EnvelopeEditor.h"
#include "kesh/gui/GrabRangeSlider.h"
#include "kesh/gui/Knob.h"
#include "kesh/gui/Labels.h"
#include "kesh/gui/Meter.h"
#include "kesh/gui/PluginEditor.h"
#include "kesh/gui/PresetSection.h"
#include "kesh/gui/RadioButtonsEnumHelperVT.h"
#include "lumiro/LumiroSettingsPane.h"
#include "lumiro/ReverbDataController.h"
#include "lumiro/envelope/CSplineEnvelopeController.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LumiroAudioProcessor;

namespace kesh
{
/** A tab of the product editor: a text button that fills its area when selected and is drawn
    inset on its unconnected sides otherwise, so that the selected tab joins the page above it. */
class LumiroTabButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    void paint (juce::Graphics& g) override;

    /** Sides that are inset while the tab is not selected. */
    bool leftSide = true, topSide = true, rightSide = true, bottomSide = true;
};
} // namespace kesh

class LumiroGUI : public kesh::PluginEditor, public juce::ChangeListener
{
public:
    /** One editable envelope: what the display and the envelope's knob and label need. */
    struct EnvData
    {
        juce::Identifier envelopeId;
        juce::Identifier colourId;
        const kesh::ParameterRange* range = nullptr;
        std::string name;
        std::string shortName;
        std::string tooltip;
        kesh::LabelColoredUnderlay* label = nullptr;
    };

    /** The label and knob made for one record. */
    struct EnvControls
    {
        juce::Identifier envelopeId;
        std::unique_ptr<kesh::LabelColoredUnderlay> label;
        std::unique_ptr<kesh::EnvKnob> knob;
    };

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

    /** Shows the controls and attaches the envelopes of a tab ("enveditmode"). */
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
    /** The label and knob of an envelope; null for an unknown id. */
    EnvControls* findEnvControls (const juce::Identifier& envelopeId);
    kesh::EnvKnob* envKnob (const juce::Identifier& envelopeId);
    kesh::LabelColoredUnderlay* envLabel (const juce::Identifier& envelopeId);
    /** The controls that showTab makes visible for a tab. */
    const std::vector<juce::Component*>& tabControls (int tab) const { return tabGroups[(size_t) tab]; }
    /** Runs the time of the tail-reset blink and the gear from this clock (an empty one restores
        the high-resolution counter). */
    void setClock (Clock newClock);

    /** Beats shown by the display's time read-out in tempo mode: one per 500 ms. */
    static const kesh::ParameterRange& beatReadoutRange();

    // ---- members, in construction order ------------------------------------------------------
    std::unique_ptr<kesh::LumiroSettingsPane> settingsPage;
    kesh::DataTree paramsData;
    juce::ValueTree globalParams;
    juce::ValueTree envelopesTree;
    kesh::DataTree displayData;
    kesh::CSplineEnvelopeController volumeEnvelope;
    kesh::DataTree visibleRangeData;

    std::unique_ptr<kesh::GearButton> gearButton;
    std::unique_ptr<juce::TextButton> settingsButton;
    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<kesh::PresetSection> presetSection;
    std::unique_ptr<kesh::IconButtonVT> undoButton, redoButton, bypassButton;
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

    // main tab
    std::unique_ptr<juce::Label> reflectionsHeading;
    std::unique_ptr<kesh::LabelColoredUnderlay> roomTypeLabel;
    std::unique_ptr<kesh::ComboBoxVT> roomTypeCombo;
    std::unique_ptr<kesh::LabelColoredUnderlay> roomSizeLabel;
    std::unique_ptr<kesh::kxKnob2> roomSizeKnob;
    std::unique_ptr<kesh::LabelColoredUnderlay> reflectionsLevelLabel;
    std::unique_ptr<kesh::kxKnob2> reflectionsLevelKnob;
    std::unique_ptr<juce::Label> bodyHeading;
    std::unique_ptr<kesh::TextButtonVT> variationButton;

    // envelope pairs (in the order of the records) and the enable switches between them
    std::vector<std::unique_ptr<EnvControls>> envControls;
    std::unique_ptr<kesh::IconButtonVT> peqAEnableButton, peqBEnableButton;
    std::unique_ptr<kesh::IconButtonVT> chorusEnableButton, phaseDistEnableButton, saturationEnableButton;

    // dynamics tab
    std::unique_ptr<juce::Label> transientsHeading;
    std::unique_ptr<juce::TextButton> resetTailButton;
    std::unique_ptr<kesh::IconButtonVT> transientEnableButton;
    std::unique_ptr<kesh::MeterSliderVT> inputMeter;
    std::unique_ptr<kesh::LabelColoredUnderlay> thresholdLabel;
    std::unique_ptr<kesh::DragLabelVT> thresholdDragLabel;
    std::unique_ptr<kesh::LabelColoredUnderlay> lookaheadLabel;
    std::unique_ptr<kesh::DragLabelVT> lookaheadDragLabel;
    std::unique_ptr<juce::Label> duckingHeading;
    std::unique_ptr<kesh::IconButtonVT> duckingEnableButton;
    std::unique_ptr<kesh::LabelColoredUnderlay> duckingAmountLabel;
    std::unique_ptr<kesh::kxKnob2> duckingAmountKnob;
    std::unique_ptr<kesh::LabelColoredUnderlay> duckingReleaseLabel;
    std::unique_ptr<kesh::kxKnob2> duckingReleaseKnob;
    std::unique_ptr<kesh::MeterVT> duckingMeter;

    std::unique_ptr<kesh::EnvelopeEditorCS> envelopeEditor;
    std::unique_ptr<kesh::GrabRangeSlider> visibleRangeSlider;
    std::unique_ptr<kesh::ComboBoxVT> timeGridCombo;
    std::unique_ptr<kesh::IconButtonVT> snapButton;
    std::unique_ptr<kesh::ReverbDataController> displayController;
    // While the editor is open, the display model and the processor's model each publish once per
    // turn of the message loop, whatever a gesture step writes.
    std::optional<kesh::ReverbDataController::Coalescing> displayCoalescing, processorCoalescing;
    kesh::RadioButtonsEnumHelperVT tabButtonsHelper;
    std::array<std::unique_ptr<kesh::LumiroTabButton>, numTabs> tabButtons;
    std::array<std::vector<EnvData>, numTabs> tabEnvelopes;
    double tailResetTime = -1.0;

    std::unique_ptr<kesh::GUIBlocker> settingsBlocker;
    /** The part of the range slider that the mouse last pressed or dragged: the slider reports
        its values asynchronously, when the press may be over. */
    int rangeSliderZone = 0;
    /** True while a rebuild after a colour-scheme change is queued for this editor. */
    bool rebuildPending = false;

private:
    void buildRecords();
    void buildHeader();
    void buildDisplay();
    void buildGlobalControls();
    void buildMainTab();
    void buildEnvelopeControls();
    void buildDynamicsTab();
    void buildTabButtons();
    void registerCallbacks();
    void setFinalColours();

    void makeEnvelopeControls (EnvData& record);
    void reflectionsLevelChanged (const juce::var& value);
    void peqSwitchChanged (int band, bool enabled);
    void effectSwitchChanged (const juce::Identifier& property, bool enabled);
    void updateEffectCrossoverControls();
    void bodyLevelChanged();
    void widthCrossoverChanged();
    void timeBaseChanged (int value);
    void visibleRangeSliderMoved();
    void visibleRangeChanged();
    void updateUndoButtons();
    void toggleBypass();
    void scheduleRebuild();
    double nowSeconds() const;

    struct RangeZoneTracker : juce::MouseListener
    {
        explicit RangeZoneTracker (LumiroGUI& g) : gui (g) {}
        void mouseDown (const juce::MouseEvent&) override { gui.rangeSliderZone = gui.visibleRangeSlider->activeZone; }
        void mouseDrag (const juce::MouseEvent&) override { gui.rangeSliderZone = gui.visibleRangeSlider->activeZone; }
        LumiroGUI& gui;
    };

    LumiroAudioProcessor& lumiroProcessor;
    RangeZoneTracker rangeZoneTracker { *this };
    std::array<std::vector<juce::Component*>, numTabs> tabGroups;
    Clock clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumiroGUI)
};
