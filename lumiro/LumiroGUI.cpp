/*
 * Builds the plugin's editor window and keeps its widgets, the parameter tree and the envelope
 * display in step. The constructor loads colours, fills a table of envelope records, creates the
 * controls tab by tab, and only then registers the callbacks that tie tree properties to widget
 * states. A control edits its tree property or posts a command. The property callbacks then
 * enable, hide or redraw whatever depends on that value. Switching tabs swaps groups of widgets
 * and reattaches the display's layers to the records of the new tab, so a record's position in its
 * tab is also its layer number.
 */
#include "lumiro/LumiroGUI.h"

#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/StandardRanges.h"
#include "kesh/core/StateValues.h"
#include "kesh/gui/Icons.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/ScalablePluginEditor.h"
#include "lumiro/EnvelopeColorIds.h"
#include "lumiro/LumiroColorSchemes.h"
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/ReverbIds.h"
#include "lumiro/ReverbRanges.h"
#include "platform/kesh_platform.h"

#include <cmath>

namespace ids = kesh::ids;
namespace pr = kesh::pr;

namespace
{
/** A tooltip as plain text: the "**" bold markers removed. */
juce::String plainText (const juce::String& tooltip) { return tooltip.replace ("**", ""); }

// Gives a control its title and description for screen readers. The description is the tooltip
// without its bold markers, since a reader would otherwise meet the asterisks as text.
void describe (juce::Component& c, const juce::String& title, const juce::String& tooltip)
{
    c.setTitle (title);
    c.setDescription (plainText (tooltip));
}

/** The range's default clamped into the range. */
double clampedDefault (const kesh::ParameterRange& range)
{
    // A knob's reset value goes through this clamp, so a double click cannot set a value the range
    // itself would not accept.
    return kesh::clampIntoRange (range, (double) range.defaultValue);
}

// Indexed by tab number, which is also the value stored in the enveditmode property. The order
// must therefore match the tab constants and the tooltips below, or a button would open a tab
// other than the one it names.
const char* const tabNames[] = { "main", "freqs", "effects", "stereo", "dynamics" };
const char* const tabTooltips[] = {
    "Show the main envelopes/tab with parameters for early reflections and body volume/density envelopes.",
    "Show the frequency envelopes/tab with parameters to change frequencies over time.",
    "Show the effects envelopes/tab with parameters for the chorus, phase distortion and saturation effect.",
    "Show the stereo envelopes/tab with parameters to control stereo width and balance.",
    "Show the dynamics tab with parameters to control tail reset, transient detection, and ducking.",
};

/** Reset values of the envelope knobs that differ from their range's default. */
struct ResetValue
{
    // Matched as text against a record's envelope id in makeEnvelopeControls. An id that fits no
    // record is simply never used, so a misspelt entry goes unnoticed.
    const char* envelopeId;
    float value;
};
// Several envelopes share one range but need different reset points. The filter frequency range,
// for example, serves the low cut (25), the high cut (10000) and both eq bands (250 and 2000), so
// its single default cannot suit them all. Envelopes missing here keep the knob's own default.
const ResetValue resetValues[] = {
    { "lowcut", 25.0f },        { "lowcutpoles", 1.0f },    { "highcut", 10000.0f }, { "highcutpoles", 1.0f },
    { "peqafreq", 250.0f },     { "peqbfreq", 2000.0f },    { "fxminfreq", 25.0f },  { "fxmaxfreq", 4000.0f },
    { "chorusdepth", 50.0f },   { "phasedist", 25.0f },     { "stereowidthlo", 0.0f }, { "stereowidthhi", 75.0f },
    { "inputxover", 50.0f },
};

/** 20 log10 (x) for x > 0. */
float decibels (float x) { return 6.0205999f * std::log2 (x); }
} // namespace

//==================================================================================================
void kesh::LumiroTabButton::paint (juce::Graphics& g)
{
    // The selected tab fills its whole area and takes the brighter background, while the others
    // are drawn slightly smaller with dimmer text. The inset of an unselected tab is 1.5 pixels at
    // rest, 1 under the mouse and 2 while pressed, so it seems to grow on hover and shrink on a
    // click.
    const bool selected = getToggleState();
    const float o = isDown() ? 2.0f : (isOver() ? 1.0f : 1.5f);
    auto area = getLocalBounds().toFloat();
    if (! selected)
    {
        // Only the flagged sides are pulled in. Moving the left or top edge keeps the opposite
        // edge in place, while the width and height steps move the right or bottom edge. With left
        // and right both set at rest, a 100 pixel tab becomes 98.5 and then 97 wide. The limits
        // stop a tiny button from reaching a negative size.
        if (leftSide)
            area.setLeft (juce::jmin (area.getRight(), area.getX() + o));
        if (topSide)
            area.setTop (juce::jmin (area.getBottom(), area.getY() + o));
        if (rightSide)
            area.setWidth (juce::jmax (0.0f, area.getWidth() - o));
        if (bottomSide)
            area.setHeight (juce::jmax (0.0f, area.getHeight() - o));
    }
    // A corner is rounded only when neither of its two sides touches a neighbour. A tab connected
    // on its left, for example, has square left corners and round right ones, so a row of tabs
    // reads as one strip.
    const bool l = isConnectedOnLeft(), r = isConnectedOnRight(), t = isConnectedOnTop(), b = isConnectedOnBottom();
    juce::Path shape;
    shape.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), 6.0f, 6.0f, ! (l || t), ! (r || t),
                               ! (l || b), ! (r || b));
    g.setColour (kesh::getComponentColour (this, selected ? "backgroundtop" : "backgroundmiddle"));
    g.fillPath (shape);

    auto text = kesh::getComponentColour (this, "textmain");
    // Alpha 178 of 255 leaves an unselected tab's text at about 70 percent.
    g.setColour (selected ? text : text.withAlpha ((juce::uint8) 178));
    // The font follows the button height, so a 24 pixel button gets 14 pixel text and the label
    // scales with the layout.
    g.setFont (juce::Font (juce::FontOptions ((float) getHeight() * 7.0f / 12.0f)));
    g.drawText (getButtonText(), area, juce::Justification::centred, false);
}

//==================================================================================================
const kesh::ParameterRange& LumiroGUI::beatReadoutRange()
{
    // A static object, because timeBaseChanged hands out its address and the time marker keeps
    // that pointer after the call returns.
    static const kesh::ParameterRange range (0.0f, 0.002f, {});
    return range;
}

// The order matters. Colours are loaded first because the builders read them while creating
// widgets, and the shipped scheme files are written before one is loaded. The records must exist
// before the envelope controls look them up, and the display before the controls and callbacks
// that use it. The tab groups collect raw widget pointers, so they follow all the widget builders.
// The callbacks come after that, since they reach into widgets of every tab.
LumiroGUI::LumiroGUI (LumiroAudioProcessor* processor)
    : kesh::PluginEditor (*processor), lumiroProcessor (*processor)
{
    // The envelope colours join the scheme under the user's scheme file; the product's own
    // schemes are written beside the user's where missing and stand in for a missing file.
    addEnvelopeColourDefaults (*colorScheme);
    // Fetched before the scheme is loaded, because the name of the user's chosen scheme is read
    // from this tree.
    globalParams = getStateChild (ids::globalparams);
    writeShippedSchemeFiles (colorScheme->getSchemeFolder());
    loadProductScheme (*colorScheme, globalParams[ids::guicolorscheme].toString());
    updateLookAndFeelColours();
    envelopesTree = getStateChild (ReverbIds::envelopes);

    // Fills the envelope table that buildEnvelopeControls, showTab and the lookups depend on. It
    // must not grow later, because findEnvData returns pointers into its vectors.
    buildRecords();
    paramsData.setTree (getStateChild (ids::params), getUndoManager());
    // A second reverb model that belongs to the editor and follows the same state tree as the
    // processor's. It must be in place before buildDisplay, which gives the envelope editor a raw
    // pointer to it.
    displayController = std::make_unique<kesh::ReverbDataController>();
    displayController->attachToData (nullptr, getUndoManager(), getStateTree(), false);
    displayCoalescing.emplace (*displayController);
    processorCoalescing.emplace (lumiroProcessor.getReverbData());

    buildHeader();
    buildDisplay();
    buildGlobalControls();
    buildMainTab();
    buildEnvelopeControls();
    buildDynamicsTab();
    buildTabButtons();
    registerCallbacks();
    setFinalColours();
}

// Takes the editor apart from the outside in. Callbacks and listeners that could still reach a
// widget are cut first, then the envelope controls go, and the remaining members follow in the
// usual order.
LumiroGUI::~LumiroGUI()
{
    // This hook repaints the envelope editor through the captured editor pointer, so it is removed
    // before either starts to go away.
    displayController->onSettingsPublished = nullptr;
    // JUCE keeps mouse listeners and change listeners as plain pointers, so both registrations
    // have to be undone by hand. The undo manager is not owned here and may go on sending changes
    // after the editor has closed.
    visibleRangeSlider->removeMouseListener (&rangeZoneTracker);
    if (auto* um = getUndoManager())
        um->removeChangeListener (this);
    // The tree wrappers outlive the widgets that their callbacks touch: they fall silent first.
    paramsData.propertyCallbacks.clear();
    displayData.propertyCallbacks.clear();
    visibleRangeData.onPropertyChanged = nullptr;
    volumeEnvelope.onChange = nullptr;
    settingsBlocker.reset();
    // The knobs' and labels' hooks refer to this editor: they go before the display.
    envControls.clear();
}

double LumiroGUI::nowSeconds() const
{
    // Seconds from the injected clock if one is set, otherwise from JUCE's millisecond counter.
    // Only differences between two readings carry meaning, so a clock must not be swapped while an
    // earlier reading is still in use.
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes() * 0.001;
}

void LumiroGUI::setClock (Clock newClock) { clock = std::move (newClock); }

//==================================================================================================
// Construction

void LumiroGUI::buildRecords()
{
    // Appends one record to a tab. The id serves as the record's key and as the name of the
    // envelope's child in the envelopes tree. The range is stored by address, so it has to outlive
    // the editor. The last field, the label, stays null until makeEnvelopeControls fills it in.
    const auto add = [this] (int tab, const char* id, const juce::Identifier& colour, const kesh::ParameterRange& range,
                             const char* name, const char* shortName, const char* tooltip) {
        tabEnvelopes[(size_t) tab].push_back ({ juce::Identifier (id), colour, &range, name, shortName, tooltip, nullptr });
    };
    namespace c = EnvelopeColorIds;
    // The body level uses the reflections level range, whose minimum means off. bodyLevelChanged
    // compares the knob with the minimum of that same range, so a change of range here must be
    // made there too.
    add (mainTab, "volume", c::envvolume, pr::reflectionsLevel, "body level", "level",
         "Reverb body level. This envelope has special min-value (off) handling. The first and last point of the envelope "
         "are always forced to off and control points at the off value do not get offset by this knob.");
    add (mainTab, "density", c::envdensity, pr::density, "density", "density",
         "The reverb density in impulses (=delays) per second.");

    // The order of the calls within a tab sets the layer each envelope gets in showTab. It does
    // not set the placement of the knobs, and the groups in buildTabButtons list the same
    // envelopes in an order of their own.
    add (freqsTab, "lowcut", c::envlowcut, pr::filterFrequency, "low cut freq", "low", "Low cut filter frequency.");
    add (freqsTab, "lowcutpoles", c::envlowcutpoles, pr::cutFilterPoles, "low cut poles", "poles",
         "Low cut filter slope. 1P (pole) = 6dB/oct. More poles = more resonance.");
    add (freqsTab, "highcut", c::envhighcut, pr::filterFrequency, "high cut freq", "high", "High cut filter frequency.");
    add (freqsTab, "highcutpoles", c::envhighcutpoles, pr::cutFilterPoles, "high cut poles", "poles",
         "High cut filter slope. 1P (pole) = 6dB/oct. More poles = more resonance.");
    add (freqsTab, "peqafreq", c::envpeqafreq, pr::filterFrequency, "p-eq a freq", "freq", "Parametric eq A frequency.");
    add (freqsTab, "peqagain", c::envpeqagain, pr::eqGain, "p-eq a gain", "gain", "Parametric eq A gain in decibels.");
    add (freqsTab, "peqabandwidth", c::envpeqabandwidth, pr::eqBandwidth, "p-eq a bw", "bw",
         "Parametric eq A bandwidth in octaves. This sets the distance between the frequencies where half the gain is applied.");
    add (freqsTab, "peqbfreq", c::envpeqbfreq, pr::filterFrequency, "p-eq b freq", "freq", "Parametric eq B frequency.");
    add (freqsTab, "peqbgain", c::envpeqbgain, pr::eqGain, "p-eq b gain", "gain", "Parametric eq B gain in decibels.");
    add (freqsTab, "peqbbandwidth", c::envpeqbbandwidth, pr::eqBandwidth, "p-eq b bw", "bw",
         "Parametric eq B bandwidth in octaves. This sets the distance between the frequencies where half the gain is applied.");

    const char* fxCrossover = "Frequencies between high and low are crossfaded with the effect-less signal above and below.";
    add (effectsTab, "fxminfreq", c::envfxlowfreq, pr::filterFrequency, "fx low xover", "low",
         (juce::String ("Effect low crossover frequency for all effect types. ") + fxCrossover).toRawUTF8());
    add (effectsTab, "fxmaxfreq", c::envfxhighfreq, pr::filterFrequency, "fx high xover", "high",
         (juce::String ("Effect high crossover frequency for all effect types. ") + fxCrossover).toRawUTF8());
    add (effectsTab, "chorusfreq", c::envchorusfreq, pr::chorusRate, "chorus freq", "chorus freq", "Chorus frequency.");
    add (effectsTab, "chorusdepth", c::envchorusdepth, pr::percent, "chorus depth", "depth",
         "Chorus depth, defines how far the chorus delays are allowed to move in time.");
    add (effectsTab, "phasedist", c::envphasedist, pr::percent, "phase dist", "phase dist",
         "Phase distortion. The higher the value, the more tonal parts of the reverb signal get converted into noise by "
         "random phase modulation.");
    add (effectsTab, "saturationgain", c::envsaturation, pr::saturationGain, "saturation drive", "saturation",
         "How hard to drive the reverb signal into saturation. Note: The output level is normalized against the input.");

    add (stereoTab, "stereowidthlo", c::envstereowidthlow, pr::stereoWidth, "stereo width low", "width low",
         "Low frequency stereo width.");
    add (stereoTab, "stereowidthxoverfreq", c::envstereocrossover, pr::crossoverFrequency, "stereo width xover", "crossover",
         "Stereo width crossover frequency. At minimum value, the high width is used for the full frequency range.");
    add (stereoTab, "stereowidthhi", c::envstereowidthhigh, pr::stereoWidth, "stereo width high", "width high",
         "High frequency stereo width.");
    add (stereoTab, "stereobalance", c::envbalance, pr::balance, "balance", "balance",
         "Stereo balance. As balance is applied after width, width is reduced according to the distance to the center.");
    add (stereoTab, "inputxover", c::inputxover, pr::percent, "input xover", "input xover",
         "Input Crossover. The amount the stereo channels are crossfed into each other before applying reverb. At 0%, the "
         "channels are processed independently. At 100%, the input is turned into a mono signal before processing.");
}

namespace
{
// The control makers: each configures a new widget (the caller stores and adds it).
struct Makers
{
    // Bundles the steps shared by controls of one kind: create, store, add to the editor, colour
    // and describe. It holds only a reference to the editor and lives for the length of one
    // builder call.
    LumiroGUI& gui;

    template <typename T>
    T& add (std::unique_ptr<T>& member, std::unique_ptr<T> widget, bool visible = true)
    {
        // The member takes ownership first, and the editor then receives a plain child reference.
        // A widget added with visible set to false stays hidden until some later code, such as
        // showTab, shows it.
        member = std::move (widget);
        if (visible)
            gui.addAndMakeVisible (*member);
        else
            gui.addChildComponent (*member);
        return *member;
    }

    // A caption that starts with a transparent underlay. updateLabelHighlight later tints that
    // underlay for the envelope being edited, so plain captions and envelope captions can come
    // from the same maker.
    kesh::LabelColoredUnderlay& label (std::unique_ptr<kesh::LabelColoredUnderlay>& member, const juce::String& text,
                                       const juce::String& tooltip)
    {
        auto& l = add (member, std::make_unique<kesh::LabelColoredUnderlay> (text, text));
        l.underlayColour = juce::Colours::transparentBlack;
        l.setTooltip (tooltip);
        l.setFont (juce::Font (juce::FontOptions (13.0f)));
        l.setJustificationType (juce::Justification::centred);
        l.setEditable (false, false);
        l.setColour (juce::Label::textColourId, gui.getColour ("textmain"));
        // The labels are narrow: a long name is squeezed rather than cut short.
        l.setBorderSize ({ 1, 1, 1, 1 });
        l.setMinimumHorizontalScale (0.5f);
        describe (l, text, tooltip);
        return l;
    }

    // A rotary knob tied to one tree property through a range. Several knobs may share a property
    // with different ranges, which is how one stored time is shown in milliseconds, beats or
    // metres. A null undo manager means its edits are not recorded as undo steps here, as with the
    // reverb time knobs, whose changes leave as commands.
    kesh::kxKnob2& valueKnob (std::unique_ptr<kesh::kxKnob2>& member, const juce::String& name, const juce::ValueTree& tree,
                              const juce::Identifier& property, const kesh::ParameterRange& range, const juce::String& tooltip,
                              juce::UndoManager* um)
    {
        auto& k = add (member, std::make_unique<kesh::kxKnob2> (name));
        k.setTooltip (tooltip);
        k.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        k.setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
        k.attachWithParamRange (tree, property, &range, um);
        k.defaultValue = clampedDefault (range);
        k.hasDefaultValue = true;
        describe (k, name, tooltip);
        return k;
    }

    // A two-state button tied to a boolean property. It sets only the colour of the off state, and
    // callers that want a colour of their own for the on state set buttonOnColourId afterwards, as
    // the eq and effect switches do.
    kesh::IconButtonVT& iconToggle (std::unique_ptr<kesh::IconButtonVT>& member, const juce::ValueTree& tree,
                                    const juce::Identifier& property, const juce::Drawable& icon, const juce::String& tooltip,
                                    const juce::String& title)
    {
        auto& b = add (member, std::make_unique<kesh::IconButtonVT>());
        b.setTooltip (tooltip);
        b.setImages (&icon);
        b.setColour (juce::TextButton::buttonColourId, gui.getColour ("backgroundtopmost"));
        b.setIconIndent (0.5f);
        b.setClickingTogglesState (true);
        b.attachToProperty (tree, property, gui.getUndoManager());
        describe (b, title, tooltip);
        return b;
    }

    kesh::IconButtonVT& powerToggle (std::unique_ptr<kesh::IconButtonVT>& member, const juce::ValueTree& tree,
                                     const juce::Identifier& property, const juce::String& tooltip, const juce::String& title)
    {
        auto icon = kesh::makePowerIcon (gui.getColour ("buttoncontent"));
        return iconToggle (member, tree, property, *icon, tooltip, title);
    }

    kesh::ComboBoxVT& combo (std::unique_ptr<kesh::ComboBoxVT>& member, const juce::ValueTree& tree,
                             const juce::Identifier& property, const kesh::ParameterRange& range, const juce::String& tooltip,
                             const juce::String& title)
    {
        auto& c = add (member, std::make_unique<kesh::ComboBoxVT> (juce::String()));
        c.setTooltip (tooltip);
        c.attachWithParamRange (tree, property, &range, gui.getUndoManager());
        c.setColour (juce::ComboBox::backgroundColourId, gui.getColour ("backgroundtopmost"));
        // These ids come from enumerations of different classes, so each is cast to int to fit in
        // one list. The text, arrow, editing and caret colours all get the same value, so the box
        // stays readable in each of its states.
        for (auto id : { (int) juce::ComboBox::textColourId, (int) juce::ComboBox::arrowColourId, (int) juce::Label::textColourId,
                         (int) juce::Label::textWhenEditingColourId, (int) juce::TextEditor::highlightedTextColourId,
                         (int) juce::CaretComponent::caretColourId })
            c.setColour (id, gui.getColour ("buttoncontent"));
        c.setColour (juce::PopupMenu::backgroundColourId, gui.getColour ("popupbackground"));
        describe (c, title, tooltip);
        return c;
    }

    // Every caller passes false for clickingToggles. The time base buttons are lit by the helper
    // that binds their group to a property, and the reset button acts only while it is held, so a
    // click must not flip the state by itself.
    juce::TextButton& radioTextButton (std::unique_ptr<juce::TextButton>& member, const juce::String& text, bool clickingToggles,
                                       const juce::String& tooltip)
    {
        auto& b = add (member, std::make_unique<juce::TextButton> (text));
        b.setButtonText (text);
        b.setTooltip (tooltip);
        b.setClickingTogglesState (clickingToggles);
        b.setColour (juce::TextButton::buttonColourId, gui.getColour ("backgroundtopmost"));
        b.setColour (juce::TextButton::buttonOnColourId, gui.getColour ("selectionmain"));
        b.setColour (juce::TextButton::textColourOffId, gui.getColour ("buttoncontent"));
        b.setColour (juce::TextButton::textColourOnId, gui.getColour ("buttoncontent"));
        describe (b, text, tooltip);
        return b;
    }
};

// Creates a section heading. The component name is left empty and the text is set apart from it,
// and the title repeats the text for screen readers. Without normalFont the label keeps JUCE's
// default font. A heading made invisible waits for showTab.
juce::Label& makeHeading (LumiroGUI& gui, std::unique_ptr<juce::Label>& member, const juce::String& text, bool normalFont,
                          bool visible)
{
    member = std::make_unique<juce::Label> (juce::String());
    member->setText (text, juce::dontSendNotification);
    member->setColour (juce::Label::textColourId, gui.getColour ("textmain"));
    if (normalFont)
        member->setFont (kesh::getNormalFont());
    member->setMinimumHorizontalScale (0.5f);
    member->setTitle (text);
    if (visible)
        gui.addAndMakeVisible (*member);
    else
        gui.addChildComponent (*member);
    return *member;
}
} // namespace

void LumiroGUI::buildHeader()
{
    Makers make { *this };
    const juce::String settingsTip ("Click to open the plugin settings and info page.");
    settingsButton = std::make_unique<juce::TextButton> ("new button");
    addAndMakeVisible (*settingsButton);
    settingsButton->setTooltip (settingsTip);
    settingsButton->setButtonText ({});
    // Both colours have zero alpha, so this button is only a click area. It has no text of its
    // own, which makes the title and description from describe the only thing a screen reader can
    // announce.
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
    // Both buttons are set up alike and differ only in the icon, picked by comparing pointers.
    // Their tooltips follow further down, once the name of the platform's command key is known.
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

    auto manager = std::make_unique<kesh::PresetGUIManager> (getStateTree(), juce::String(), "lmropreset",
                                                             kesh::PresetGUIManager::fullFeatures, kesh::getPresetsFolder(),
                                                             ids::loadprogram, ids::exportprogram);
    // The section gets a plain pointer while the manager is still held locally, and ownership then
    // moves to the editor's member. Moving a unique_ptr does not move the object, so the pointer
    // stays good as long as presetManager is not replaced.
    presetSection->presetManager = manager.get();
    presetManager = std::move (manager);
    settingsPage = std::make_unique<kesh::LumiroSettingsPane> (this);
    // Added without being made visible, so the settings page starts closed.
    addChildComponent (*settingsPage);
    // The label was added after the settings button and so lies in front of it. Letting mouse
    // events pass through means a click on the title still reaches the button wherever the two
    // overlap.
    titleLabel->setInterceptsMouseClicks (false, false);

    // The name of the shortcut key depends on the platform, so both tooltips are put together at
    // run time.
    const auto ctrl = kesh::platform::getCommandKeyName();
    const auto undoTip = "**Undo** the last step.\nShortcut: " + ctrl + "-Z";
    const auto redoTip = "**Redo** the last undo step.\nShortcut: Shift-" + ctrl + "-Z, " + ctrl + "-Y";
    undoButton->setTooltip (undoTip);
    redoButton->setTooltip (redoTip);
    describe (*undoButton, "undo", undoTip);
    describe (*redoButton, "redo", redoTip);
    (void) make;
}

void LumiroGUI::buildDisplay()
{
    Makers make { *this };
    envelopeEditor = std::make_unique<kesh::EnvelopeEditorCS> (this);
    // The tail preview and the reflection overlay are drawn from the display-only reverb model,
    // and drawn again whenever it takes new settings.
    envelopeEditor->displayController = displayController.get();
    // The display model can publish new settings without any widget being touched. Marking the
    // preview as dirty before the repaint makes sure the tail is computed again and not just drawn
    // from old data.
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
    // Keeps the tinted caption on the envelope being edited when the user picks another curve in
    // the display itself, without going through a knob or label.
    envelopeEditor->onActiveLayerChanged = [this] { updateLabelHighlight(); };

    visibleRangeSlider = std::make_unique<kesh::GrabRangeSlider> (juce::String());
    addAndMakeVisible (*visibleRangeSlider);
    // The bar below the display works in fractions from 0 to 1 of the full time extent, while the
    // tree stores times. visibleRangeSliderMoved and visibleRangeChanged convert between the two,
    // one for each direction.
    visibleRangeSlider->setSliderStyle (juce::Slider::TwoValueHorizontal);
    visibleRangeSlider->setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    visibleRangeSlider->setRange (0.0, 1.0);
    visibleRangeSlider->setColours (getColour ("scrollbarrail"), getColour ("scrollbarhandle"), getColour ("scrollbarhandleselected"));
    visibleRangeSlider->setTitle ("visible time range");
    visibleRangeData.setTree (envelopesTree.getChildWithName (ids::visrange), getUndoManager());
    visibleRangeSlider->onValueChange = [this] { visibleRangeSliderMoved(); };
    // The tracker notes which part of the bar was grabbed. The slider's change callback alone does
    // not tell whether one end or the whole bar was dragged. The false limits it to events on the
    // slider itself, without its children.
    visibleRangeSlider->addMouseListener (&rangeZoneTracker, false);
    visibleRangeData.onPropertyChanged = [this] (juce::ValueTree&, juce::Identifier) { visibleRangeChanged(); };
    // Called once by hand so the bar shows the stored range from the start, without waiting for
    // the first change in the tree.
    visibleRangeChanged();
    envelopeEditor->setWheelTargets (visibleRangeSlider.get());

    const juce::String gridTip ("Select the **beat grid** display step size in beats (1/4 beat means one per each 16th note.");
    auto& grid = make.combo (timeGridCombo, paramsData.getTree(), ids::timegrid, pr::timeGrid, gridTip, "time grid");
    grid.setJustificationType (juce::Justification::centred);
    grid.setColour (juce::ComboBox::backgroundColourId, getColour ("backgroundtopmost"));
    // A new grid step can change more than the grid lines, so the whole length calculation runs
    // again and not just a repaint.
    grid.onChange = [this] { envelopeEditor->updateEnvelopeLength(); };
    auto snapIcon = kesh::makeSnapIcon (getColour ("buttoncontent"));
    auto& snap = make.iconToggle (snapButton, paramsData.getTree(), ids::snapgrid, *snapIcon,
                                  "Snap edited envelope points to the time grid and display the grid as lines.", "snap to grid");
    // Replaces the indent of 0.5 set by the maker, so this icon is drawn a little larger than
    // those of the other toggles.
    snap.setIconIndent (-0.5f);
}

void LumiroGUI::buildGlobalControls()
{
    Makers make { *this };
    auto* um = getUndoManager();
    const auto params = paramsData.getTree();

    // Reverb time: the knobs edit the local "dat" tree; its changes become commands.
    const juce::String timeTip ("Reverb time in milliseconds/beats. This is the time position of the last control point of the "
                                "volume envelope, where -inf dB is reached.\nChanging this value scales all 20 envelopes in time.");
    make.label (reverbTimeLabel, "reverb time", timeTip);
    // A small tree that belongs to the editor and is not part of the plugin state. A knob edit
    // lands here, the callback below turns it into a command, and the volume envelope writes the
    // resulting length back. The detour is needed because reverb time is not a stored value: it is
    // the time of the envelope's last point.
    displayData.setTree (juce::ValueTree (ids::dat), nullptr);
    // Both knobs are bound to the same property and differ only in their range, so they always
    // stand for one value. timeBaseChanged shows the one that fits the time base.
    make.valueKnob (reverbTimeMsKnob, "reverb time", displayData.getTree(), ids::timems, pr::reverbTimeMs, timeTip, nullptr);
    make.valueKnob (reverbTimeBeatsKnob, "reverb time", displayData.getTree(), ids::timems, pr::reverbTimeBeats, timeTip, nullptr);
    // The number names the host parameter slot that a control stands for. The two knobs share slot
    // 2 because they are two views of one parameter, and labels and switches further down share a
    // slot with their knob in the same way.
    for (auto* k : { reverbTimeMsKnob.get(), reverbTimeBeatsKnob.get() })
        kesh::setControlParameterIndex (*k, 2);
    // The command carries the wanted length in milliseconds whichever knob was turned. The scaling
    // of the envelopes is left to the receiver of the command, so it is not repeated in the
    // editor.
    displayData.setPropertyCallback (ids::timems, [this] (const juce::var& v) {
        juce::ValueTree command (ReverbIds::changereverbtime);
        command.setProperty (ids::timems, static_cast<double> (v), nullptr);
        postGuiEvent (command);
    });
    volumeEnvelope.attachTo (kesh::DataTree (envelopesTree.getChildWithName (ids::volume), nullptr));
    // Reads the reverb time off the envelope. If the last point lies at 3000 ms, the knobs get
    // 3000, and an envelope without points gives 0. This also brings the knobs up to date after an
    // undo or a preset change that replaces the points.
    volumeEnvelope.onChange = [this] {
        const int n = volumeEnvelope.getNumPoints();
        displayData[ids::timems] = n > 0 ? volumeEnvelope.getPoint (n - 1).timeMs : 0.0;
    };
    // The first run by hand gives the local tree its value, since it starts out empty.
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
    // The id of each button is the value written to the property: 0 for milliseconds and 1 for
    // beats. The same numbers pick the button texts above and are tested in timeBaseChanged, so
    // all three places must change together.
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
    // Three views of one stored pre-delay, kept in milliseconds under predelayms. The ranges turn
    // it into beats or metres for display, so switching the unit does not alter the stored delay
    // by itself. The predelaybase callback shows just one of the three.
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
    // Here 1 means metres and 2 means beats, unlike the time base group where 1 means beats. The
    // numbers must agree with the item order of the range and with the visibility tests in
    // registerCallbacks.
    preDelayBaseButtons.addButton (preDelayMsButton.get(), 0);
    preDelayBaseButtons.addButton (preDelayMetersButton.get(), 1);
    preDelayBaseButtons.addButton (preDelayBeatsButton.get(), 2);
    preDelayBaseButtons.attachToProperty (params, ReverbIds::predelaybase, um);
}

void LumiroGUI::buildMainTab()
{
    Makers make { *this };
    auto* um = getUndoManager();
    const auto params = paramsData.getTree();

    const juce::String variationTip (
        "The **impulse positions** of the velvet noise used to generate the reverb are based on constricted random values. The "
        "variation button creates a **different random sequence** which does alter sound. The lower the density, the greater "
        "the difference, since lower density pulses have more room for random shifts.\nNote: The variation seed value gets "
        "stored inside presets to ensure the same random sequence is used when a preset is reloaded.");
    variationButton = std::make_unique<kesh::TextButtonVT> ("variation button");
    addAndMakeVisible (*variationButton);
    variationButton->setButtonText ("variation");
    variationButton->setTooltip (variationTip);
    describe (*variationButton, "variation", variationTip);
    // Asks for a new random sequence and does not choose a seed here. When the seed in the
    // parameter tree changes, the randomseed callback refreshes the display.
    variationButton->onClick = [this] { postGuiEvent (juce::ValueTree (ReverbIds::newnoiserandomseed)); };

    makeHeading (*this, reflectionsHeading, "REFLECTIONS", false, true);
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
    make.valueKnob (reflectionsLevelKnob, "reflections level", params, ReverbIds::reflectionslevel, pr::reflectionsLevel, levelTip, um);
    // The arc is drawn from the minimum, which is the off position, so its length shows how far
    // the reflections have been turned up.
    reflectionsLevelKnob->setArcOrigin (pr::reflectionsLevel.getMinValue());
    makeHeading (*this, bodyHeading, "BODY", false, true);

    for (auto* c : std::initializer_list<juce::Component*> { roomSizeLabel.get(), roomSizeKnob.get() })
        kesh::setControlParameterIndex (*c, 10);
    for (auto* c : std::initializer_list<juce::Component*> { roomTypeLabel.get(), roomTypeCombo.get() })
        kesh::setControlParameterIndex (*c, 9);
    for (auto* c : std::initializer_list<juce::Component*> { reflectionsLevelLabel.get(), reflectionsLevelKnob.get() })
        kesh::setControlParameterIndex (*c, 11);
}

// Creates the label and knob of one record, links them to the envelope's tree child and stores the
// pair. The record must already be in the table, because its label pointer is filled in here for
// the later highlight.
void LumiroGUI::makeEnvelopeControls (EnvData& record)
{
    Makers make { *this };
    auto pair = std::make_unique<EnvControls>();
    pair->envelopeId = record.envelopeId;
    make.label (pair->label, record.shortName, record.tooltip);

    pair->knob = std::make_unique<kesh::EnvKnob> (record.name);
    auto& knob = *pair->knob;
    knob.setTooltip (record.tooltip);
    describe (knob, record.name, record.tooltip);
    knob.attachToEnvelopeData (kesh::DataTree (envelopesTree.getChildWithName (record.envelopeId), getUndoManager()), record.range);
    // Runs after the knob has been attached and given its range, and replaces the default only for
    // envelopes listed in the table. The high cut, for instance, resets to 10000.
    for (const auto& r : resetValues)
        if (record.envelopeId.toString() == r.envelopeId)
            knob.defaultValue = r.value;
    // The hooks copy the id and do not hold on to the record, so they depend only on the editor
    // itself. A press on the knob or a click on its label brings the envelope's tab and curve to
    // the front.
    const auto id = record.envelopeId;
    knob.onPress = [this, id] { focusEnvelope (id); };
    addAndMakeVisible (knob);

    knob.arcColour = getColour (record.colourId.toString());
    // A plain pointer to a label owned by the pair. Pushing the pair into the vector moves only
    // the outer pointer, so the label keeps its address even when the vector grows.
    record.label = pair->label.get();
    pair->label->onClick = [this, id] { focusEnvelope (id); };
    envControls.push_back (std::move (pair));
}

void LumiroGUI::buildEnvelopeControls()
{
    Makers make { *this };
    const auto params = paramsData.getTree();
    // Finds a record by its id within one tab. An unknown id stops a debug build, and a release
    // build carries on with the tab's first record, so a wrong name would give a second control
    // for that envelope. The tab must hold at least one record.
    const auto record = [this] (int tab, const char* id) -> EnvData& {
        for (auto& r : tabEnvelopes[(size_t) tab])
            if (r.envelopeId.toString() == id)
                return r;
        jassertfalse;
        return tabEnvelopes[(size_t) tab].front();
    };
    makeEnvelopeControls (record (mainTab, "volume"));
    makeEnvelopeControls (record (mainTab, "density"));
    for (auto* id : { "lowcut", "lowcutpoles", "highcut", "highcutpoles" })
        makeEnvelopeControls (record (freqsTab, id));
    auto& peqA = make.powerToggle (peqAEnableButton, params, ReverbIds::peqaenabled, "Enable parametric eq A.", "p-eq a on/off");
    peqA.setColour (juce::TextButton::buttonOnColourId, getColour ("peqaenablebutton"));
    kesh::setControlParameterIndex (peqA, 16);
    for (auto* id : { "peqafreq", "peqagain", "peqabandwidth" })
        makeEnvelopeControls (record (freqsTab, id));
    auto& peqB = make.powerToggle (peqBEnableButton, params, ReverbIds::peqbenabled, "Enable parametric eq B.", "p-eq b on/off");
    peqB.setColour (juce::TextButton::buttonOnColourId, getColour ("peqbenablebutton"));
    kesh::setControlParameterIndex (peqB, 17);
    for (auto* id : { "peqbfreq", "peqbgain", "peqbbandwidth" })
        makeEnvelopeControls (record (freqsTab, id));
    auto& chorus = make.powerToggle (chorusEnableButton, params, ReverbIds::chorusenabled, "Enable chorus effect.", "chorus on/off");
    chorus.setColour (juce::TextButton::buttonOnColourId, getColour ("chorusenablebutton"));
    kesh::setControlParameterIndex (chorus, 20);
    makeEnvelopeControls (record (effectsTab, "chorusfreq"));
    makeEnvelopeControls (record (effectsTab, "chorusdepth"));
    auto& phase = make.powerToggle (phaseDistEnableButton, params, ReverbIds::phasedistenabled,
                                    "Enable phase distortion effect.", "phase distortion on/off");
    phase.setColour (juce::TextButton::buttonOnColourId, getColour ("phasedistenablebutton"));
    kesh::setControlParameterIndex (phase, 21);
    makeEnvelopeControls (record (effectsTab, "phasedist"));
    auto& sat = make.powerToggle (saturationEnableButton, params, ReverbIds::saturationenabled,
                                  "Enable saturation effect. Warning: this applies high-quality saturation and can be very "
                                  "demanding for the CPU, especially if saturation gain or effect crossfade frequencies change "
                                  "over time.",
                                  "saturation on/off");
    sat.setColour (juce::TextButton::buttonOnColourId, getColour ("saturationenablebutton"));
    kesh::setControlParameterIndex (sat, 22);
    for (auto* id : { "saturationgain", "fxminfreq", "fxmaxfreq" })
        makeEnvelopeControls (record (effectsTab, id));
    makeEnvelopeControls (record (stereoTab, "inputxover"));
    for (auto* id : { "stereowidthhi", "stereowidthlo", "stereowidthxoverfreq", "stereobalance" })
        makeEnvelopeControls (record (stereoTab, id));

    // These three captions stand next to a power button and are aligned left. The lookups return
    // null for controls that do not exist yet, so all the lines from here on must stay behind the
    // calls that create them.
    for (auto* id : { "chorusfreq", "phasedist", "saturationgain" })
        envLabel (id)->setJustificationType (juce::Justification::left);
    envKnob ("stereobalance")->setInverted();
    // Two knobs decide whether other controls have any effect, so they report each change. showTab
    // calls the same two functions again, because reattaching the layers brings the dependent
    // curves back into question.
    envKnob ("volume")->onValueChanged = [this] { bodyLevelChanged(); };
    envKnob ("stereowidthxoverfreq")->onValueChanged = [this] { widthCrossoverChanged(); };
}

void LumiroGUI::buildDynamicsTab()
{
    Makers make { *this };
    auto* um = getUndoManager();
    const auto params = paramsData.getTree();

    makeHeading (*this, transientsHeading, "transients", true, true);
    make.powerToggle (transientEnableButton, params, ReverbIds::transienttailreset,
                      "Enable transient detection and trigger tail reset on transients.", "transient detection on/off");
    kesh::setControlParameterIndex (*transientEnableButton, 27);
    make.radioTextButton (resetTailButton, "reset\ntail", false,
                          "Pushing this button clears/resets the reverb tail.\nTransient detection can automatically trigger the "
                          "resets.\nThe button is also controllable using DAW automation.");
    resetTailButton->setButtonText ("reset\ntail");
    resetTailButton->setColour (juce::TextButton::buttonOnColourId, getColour ("backgroundtopmost"));
    // JUCE reports every state change, including the mouse merely entering the button. The
    // property is written only when the pressed state differs from the stored one, so a hover
    // writes nothing, a press writes true and the release writes false. The second condition
    // covers a missing property: it reads as false, so the comparison alone would never create it.
    resetTailButton->onStateChange = [this] {
        const bool down = resetTailButton->getState() == juce::Button::buttonDown;
        if (static_cast<bool> (paramsData.getTree()[ReverbIds::usertailreset]) != down
            || ! paramsData.getTree().hasProperty (ReverbIds::usertailreset))
            paramsData[ReverbIds::usertailreset] = down;
    };
    kesh::setControlParameterIndex (*resetTailButton, 25);

    // Starts hidden like the drag labels and meters below. showTab shows the whole dynamics group
    // at once, so the starting state matters only until the first tab is shown.
    makeHeading (*this, duckingHeading, "ducking", true, false);
    kesh::setControlParameterIndex (*duckingHeading, 28);
    const juce::String amountTip ("The strength of the ducking applied. The wet signal gets attenuated by (peak - threshold) * "
                                  "amount dB.");
    make.label (duckingAmountLabel, "amount", amountTip);
    make.valueKnob (duckingAmountKnob, "ducking amount", params, ReverbIds::duckingamount, pr::duckingAmount, amountTip, um);
    const juce::String releaseTip ("The time duration it takes the reduction amount to fall back to 0 dB.");
    make.label (duckingReleaseLabel, "release", releaseTip);
    make.valueKnob (duckingReleaseKnob, "ducking release", params, ReverbIds::duckingreleasetime, pr::duckingRelease, releaseTip, um);
    for (auto* c : std::initializer_list<juce::Component*> { duckingAmountLabel.get(), duckingAmountKnob.get() })
        kesh::setControlParameterIndex (*c, 29);
    for (auto* c : std::initializer_list<juce::Component*> { duckingReleaseLabel.get(), duckingReleaseKnob.get() })
        kesh::setControlParameterIndex (*c, 30);

    // Creates a label whose value is changed by dragging. The lambda refers to the locals of this
    // function, so it must not be stored or called after the function returns.
    const auto dragLabel = [&] (std::unique_ptr<kesh::DragLabelVT>& member, const char* name, const juce::Identifier& property,
                                const kesh::ParameterRange& range, const juce::String& tip, const juce::String& title, int slot) {
        member = std::make_unique<kesh::DragLabelVT> (name);
        addChildComponent (*member);
        member->attachWithParamRange (params, property, &range, {}, um, {});
        member->setTooltip (tip);
        describe (*member, title, tip);
        kesh::setControlParameterIndex (*member, slot);
    };
    const juce::String thresholdTip ("The input signal dynamics detection threshold (also adjustable on the input meter).");
    make.label (thresholdLabel, "threshold", thresholdTip);
    // The threshold has two controls, this label and the line on the input meter. Both are bound
    // to the same property and to slot 26, so moving either one moves the other.
    dragLabel (thresholdDragLabel, "threshold slider", ReverbIds::inputthreshold, pr::inputThreshold, thresholdTip, "threshold", 26);
    const juce::String lookaheadTip ("How much to look into the future when detecting the dynamics level. Using this leads to "
                                     "overall plugin latency.");
    make.label (lookaheadLabel, "lookahead", lookaheadTip);
    dragLabel (lookaheadDragLabel, "lookahead slider", ids::lookahead, pr::lookahead, lookaheadTip, "lookahead", 31);
    kesh::setControlParameterIndex (*thresholdLabel, 26);
    kesh::setControlParameterIndex (*lookaheadLabel, 31);

    // The settings common to both meters. The first two values are the ends of the scale and the
    // last is where the bar rests. The ducking meter rests at 0 because no reduction is the normal
    // case, and the input meter rests at its lower end of -60.
    const auto setUpMeter = [this] (kesh::Meter& m, float top, float bottom, float rest) {
        m.setHorizontal();
        m.setRange (top, bottom, 60.0f, rest);
        m.labelWidth = 10.0f;
        m.setLabelText ("dB");
        m.setBackgroundColours (getColour ("dispbackground"), getColour ("dispruler"));
        m.barColour = getColour ("dispsignal");
    };
    duckingMeter = std::make_unique<kesh::MeterVT>();
    addChildComponent (*duckingMeter);
    setUpMeter (*duckingMeter, 40.0f, 0.0f, 0.0f);
    // The marks stand for decibels of reduction, so they are positive, in line with the sign
    // change in the duckingmeter callback.
    for (auto [v, t] : { std::pair { 6.0f, "6" }, { 12.0f, "12" }, { 24.0f, "24" } })
        duckingMeter->addScaleMark (v, t, 8.0f);
    const juce::String duckingMeterTip ("The amount of level reduction applied to the wet signalby ducking.");
    duckingMeter->setTooltip (duckingMeterTip);
    describe (*duckingMeter, "ducking meter", duckingMeterTip);

    make.powerToggle (duckingEnableButton, params, ReverbIds::duckingenabled,
                      "Enable ducking(=attenuation) of the tail based on the input signal envelope.", "ducking on/off");
    kesh::setControlParameterIndex (*duckingEnableButton, 28);

    inputMeter = std::make_unique<kesh::MeterSliderVT>();
    addChildComponent (*inputMeter);
    inputMeter->setHorizontal();
    inputMeter->inset = 4.0f;
    setUpMeter (inputMeter->getMeter(), 10.0f, -60.0f, -60.0f);
    inputMeter->getMeter().addScaleMark (0.0f, "0", 12.0f);
    // The minus sign is left out of the printed labels, so the mark at -20 reads 20. The positions
    // themselves use the true values.
    for (auto [v, t] : { std::pair { -20.0f, "20" }, { -40.0f, "40" }, { -60.0f, "60" } })
        inputMeter->getMeter().addScaleMark (v, t, 8.0f);
    inputMeter->attachToProperty (params, ReverbIds::inputthreshold, um);
    const juce::String inputTip ("The plugin input level with the draggable threshold line on top. Transient detection and "
                                 "ducking both use this threshold value to apply dynamic changes to the wet signal based on the "
                                 "input(dry) signal.");
    inputMeter->setTooltip (inputTip);
    describe (*inputMeter, "input meter", inputTip);
    kesh::setControlParameterIndex (*inputMeter, 26);
}

void LumiroGUI::buildTabButtons()
{
    for (int i = 0; i < numTabs; ++i)
    {
        auto b = std::make_unique<kesh::LumiroTabButton> (tabNames[i]);
        b->setButtonText (tabNames[i]);
        b->setTooltip (tabTooltips[i]);
        describe (*b, tabNames[i], tabTooltips[i]);
        // The helper gets a plain pointer and the tab number. The button itself is owned by
        // tabButtons, which is filled a few lines below.
        tabButtonsHelper.addButton (b.get(), i);
        addAndMakeVisible (*b);
        tabButtons[(size_t) i] = std::move (b);
    }
    // Ties the buttons to the stored tab. A click writes enveditmode, and the callback on that
    // property does the actual switching, so a tab chosen by focusEnvelope or restored with the
    // state takes the same path.
    tabButtonsHelper.attachToProperty (paramsData.getTree(), ReverbIds::enveditmode, getUndoManager());

    // The groups that showTab switches.
    const auto pair = [this] (std::vector<juce::Component*>& group, const char* id) {
        group.push_back (envLabel (id));
        group.push_back (envKnob (id));
    };
    // A control that belongs to a tab must be listed in that tab's group. One that is left out is
    // neither shown nor hidden by showTab, which is right for the dry, wet, pre-delay and time
    // controls but would leave a forgotten tab control on screen everywhere.
    auto& m = tabGroups[mainTab];
    m = { roomTypeCombo.get(), roomTypeLabel.get(), reflectionsLevelLabel.get(), reflectionsLevelKnob.get() };
    pair (m, "volume");
    m.insert (m.end(), { roomSizeLabel.get(), roomSizeKnob.get() });
    pair (m, "density");
    m.insert (m.end(), { reflectionsHeading.get(), bodyHeading.get(), variationButton.get() });

    auto& f = tabGroups[freqsTab];
    for (auto* id : { "lowcut", "lowcutpoles" })
        pair (f, id);
    f.push_back (peqAEnableButton.get());
    for (auto* id : { "peqafreq", "peqagain", "peqabandwidth" })
        pair (f, id);
    f.push_back (peqBEnableButton.get());
    for (auto* id : { "peqbfreq", "peqbgain", "peqbbandwidth", "highcut", "highcutpoles" })
        pair (f, id);

    auto& e = tabGroups[effectsTab];
    e.push_back (chorusEnableButton.get());
    for (auto* id : { "chorusfreq", "chorusdepth", "phasedist" })
        pair (e, id);
    e.insert (e.end(), { phaseDistEnableButton.get(), saturationEnableButton.get() });
    for (auto* id : { "saturationgain", "fxminfreq", "fxmaxfreq" })
        pair (e, id);

    for (auto* id : { "inputxover", "stereobalance", "stereowidthlo", "stereowidthhi", "stereowidthxoverfreq" })
        pair (tabGroups[stereoTab], id);

    tabGroups[dynamicsTab] = { resetTailButton.get(),     inputMeter.get(),        transientsHeading.get(),
                               duckingHeading.get(),      transientEnableButton.get(), duckingEnableButton.get(),
                               thresholdLabel.get(),      thresholdDragLabel.get(), lookaheadLabel.get(),
                               lookaheadDragLabel.get(),  duckingAmountKnob.get(), duckingReleaseKnob.get(),
                               duckingReleaseLabel.get(), duckingAmountLabel.get(), duckingMeter.get() };
}

// Connects the parameter tree to the widgets. The callbacks use pointers without checks, so every
// builder must have run before this. The destructor clears them again before the widgets go.
void LumiroGUI::registerCallbacks()
{
    auto& p = paramsData;
    auto* display = envelopeEditor.get();
    // Shared by the settings that alter the shape or length of what is drawn but change no
    // control's state.
    const auto lengthChanged = [display] (const juce::var&) { display->updateEnvelopeLength(); };
    p.setPropertyCallbackAndNotify (ids::randomseed, lengthChanged);
    p.setPropertyCallbackAndNotify (ReverbIds::reflectionsroomsize, lengthChanged);
    p.setPropertyCallbackAndNotify (ReverbIds::reflectionsconfig, lengthChanged);
    p.setPropertyCallbackAndNotify (ReverbIds::reflectionslevel, [this] (const juce::var& v) { reflectionsLevelChanged (v); });
    p.setPropertyCallbackAndNotify (ReverbIds::peqaenabled, [this] (const juce::var& v) { peqSwitchChanged (0, (bool) v); });
    p.setPropertyCallbackAndNotify (ReverbIds::peqbenabled, [this] (const juce::var& v) { peqSwitchChanged (1, (bool) v); });
    for (const auto* id : { &ReverbIds::chorusenabled, &ReverbIds::phasedistenabled, &ReverbIds::saturationenabled })
    {
        // Copied so that the callback holds its own property name. It needs the name to tell which
        // of the three effects was switched.
        const auto property = *id;
        p.setPropertyCallbackAndNotify (property, [this, property] (const juce::var& v) { effectSwitchChanged (property, (bool) v); });
    }
    // Notes when the tail was last reset, in milliseconds. Only the change to true counts: the
    // reset button also writes false on release, and that must not move the time. Manual and
    // automatic resets share the one time stamp.
    const auto resetTime = [this] (const juce::var& v) {
        if (static_cast<bool> (v))
            tailResetTime = nowSeconds() * 1000.0;
    };
    p.setPropertyCallbackAndNotify (ReverbIds::usertailreset, resetTime);
    p.setPropertyCallbackAndNotify (ReverbIds::autotailreset, resetTime);
    p.setPropertyCallbackAndNotify (ReverbIds::duckingenabled, [this] (const juce::var& v) {
        duckingAmountKnob->setEnabled ((bool) v);
        duckingReleaseKnob->setEnabled ((bool) v);
    });
    // The property holds a linear peak and the meter shows decibels, so 0.5 becomes about -6 dB.
    // Silence has no logarithm and is sent as -1000, far below the scale's lower end of -60.
    p.setPropertyCallbackAndNotify (ids::inputmeter, [this] (const juce::var& v) {
        const auto x = (float) static_cast<double> (v);
        inputMeter->getMeter().setLevel (x > 0.0f ? decibels (x) : -1000.0f);
    });
    // The property holds the gain applied to the wet signal, and the sign is turned so that the
    // meter shows the reduction. A gain of 0.25 gives about 12 dB, right at the second mark. A
    // gain of 0 becomes 1000, far beyond the upper end of 40.
    p.setPropertyCallbackAndNotify (ReverbIds::duckingmeter, [this] (const juce::var& v) {
        const auto x = (float) static_cast<double> (v);
        duckingMeter->setLevel (x > 0.0f ? -decibels (x) : 1000.0f);
    });
    // The knob's hook fires only on a change, so the starting state of the low width controls is
    // set by hand.
    widthCrossoverChanged();

    // Registered after the eq and effect switches, because showTab sends their change messages
    // again and relies on these callbacks being in place.
    p.setPropertyCallbackAndNotify (ReverbIds::enveditmode, [this] (const juce::var& v) { showTab (kesh::toIntSaturated (v)); });
    // The first size triggers a layout pass over the children, so it must wait until all of them
    // exist.
    setSize (designWidth, designHeight);
    p.setPropertyCallbackAndNotify (ReverbIds::timebase, [this] (const juce::var& v) { timeBaseChanged (kesh::toIntSaturated (v)); });
    // The numbers are those of the pre-delay button group. Exactly one knob is shown for 0, 1 or
    // 2, and a value outside that range hides all three.
    p.setPropertyCallbackAndNotify (ReverbIds::predelaybase, [this] (const juce::var& v) {
        const int base = kesh::toIntSaturated (v);
        preDelayMsKnob->setVisible (base == 0);
        preDelayMetersKnob->setVisible (base == 1);
        preDelayBeatsKnob->setVisible (base == 2);
    });
    p.setPropertyCallbackAndNotify (ReverbIds::predelayms, lengthChanged);
    p.setPropertyCallbackAndNotify (ids::snapgrid, [display] (const juce::var&) { display->repaint(); });

    // Tells JUCE not to draw anything behind the editor, so its own painting has to cover the
    // whole area.
    setOpaque (true);
    if (auto* um = getUndoManager())
        um->addChangeListener (this);
    updateUndoButtons();

    // The undo manager is looked up at the time of the click and may be null, in which case the
    // button does nothing.
    undoButton->onClick = [this] {
        if (auto* um = getUndoManager())
            um->undo();
    };
    redoButton->onClick = [this] {
        if (auto* um = getUndoManager())
            um->redo();
    };
    settingsButton->onClick = [this] { showGlobalSettings(); };
    // This copies the function, so the gear and the title area open the same page. Assigning a new
    // handler to the settings button later would not change the gear.
    gearButton->onClick = settingsButton->onClick;
    // The button is lit while processing is on, which is the reverse of the stored bypass value.
    // With bypass false and the button lit, a click unlights it, toggleBypass then stores true,
    // and the callback sets the unlit state once more. Sending no notification keeps that last
    // step from counting as another click.
    bypassButton->setClickingTogglesState (true);
    bypassButton->onClick = [this] { toggleBypass(); };
    p.setPropertyCallbackAndNotify (ids::bypass, [this] (const juce::var& v) {
        bypassButton->setToggleState (! static_cast<bool> (v), juce::dontSendNotification);
    });
}

void LumiroGUI::setFinalColours()
{
    // A drag label contains separate labels for its name and its value. Colours set on the outer
    // component would not reach them, so each inner label is coloured by itself.
    for (auto* d : { thresholdDragLabel.get(), lookaheadDragLabel.get() })
    {
        d->nameLabel.setColour (juce::Label::textColourId, getColour ("textmain"));
        d->valueLabel.setColour (juce::Label::textColourId, getColour ("textmain"));
    }
    // The variation button is created without the shared maker for text buttons, so the same four
    // colours are applied here to make it match the others.
    variationButton->setColour (juce::TextButton::buttonColourId, getColour ("backgroundtopmost"));
    variationButton->setColour (juce::TextButton::buttonOnColourId, getColour ("selectionmain"));
    variationButton->setColour (juce::TextButton::textColourOffId, getColour ("buttoncontent"));
    variationButton->setColour (juce::TextButton::textColourOnId, getColour ("buttoncontent"));
}

//==================================================================================================
// Lookups

std::optional<std::pair<LumiroGUI::EnvData*, int>> LumiroGUI::findEnvData (const juce::Identifier& envelopeId)
{
    // Stops before the dynamics tab, which has no envelopes. The result holds a pointer into the
    // record table and the tab number, and is empty for an unknown id.
    for (int tab = 0; tab < dynamicsTab; ++tab)
        for (auto& r : tabEnvelopes[(size_t) tab])
            if (r.envelopeId == envelopeId)
                return std::pair { &r, tab };
    return std::nullopt;
}

LumiroGUI::EnvControls* LumiroGUI::findEnvControls (const juce::Identifier& envelopeId)
{
    // A linear search over a short list. The result is null for an id without controls, and the
    // functions below pass that null on. Most callers use the result unchecked, so their ids must
    // be among those created in buildEnvelopeControls.
    for (auto& c : envControls)
        if (c->envelopeId == envelopeId)
            return c.get();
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
    // Turns a stored tab number into one that can be shown. A damaged value of 9 becomes the last
    // tab, and the stereo tab falls back to the main tab when there is just one output channel.
    // The stored value is left alone, so the stereo tab returns once there are two channels.
    int t = juce::jlimit (0, (int) dynamicsTab, tab);
    if (t == stereoTab && kesh::toIntSaturated (paramsData.getTree()[ids::numoutch]) == 1)
        t = mainTab;
    return t;
}

// Switches widgets and display layers to a tab. It hides everything first, shows the new group,
// attaches the records to the layers and finally applies the states that depend on other settings.
// That last step must come after the attaching, since it decides which of the new curves may be
// seen.
void LumiroGUI::showTab (int tab)
{
    const int t = effectiveTab (tab);
    {
        // The lock covers just the walk over the layer list and is released before any widget is
        // touched.
        const juce::ScopedLock lock (envelopeEditor->layerLock);
        for (auto* layer : envelopeEditor->layers)
            layer->setVisible (false);
    }
    for (int g = 0; g < numTabs; ++g)
        if (g != t)
            for (auto* c : tabGroups[(size_t) g])
                c->setVisible (false);
    for (auto* c : tabGroups[(size_t) t])
        c->setVisible (true);

    const auto& records = tabEnvelopes[(size_t) t];
    // Record i goes to layer i, so a layer shows a different envelope on each tab. The dynamics
    // tab has no records, so nothing is attached there and the layers stay hidden.
    for (int i = 0; i < (int) records.size(); ++i)
    {
        const auto& r = records[(size_t) i];
        envelopeEditor->attachEnvelopeVT (i, envelopesTree.getChildWithName (r.envelopeId), getColour (r.colourId.toString()),
                                          r.range);
    }
    // The reflections are drawn on the main tab only. The test avoids a redraw when the switch
    // does not change this.
    const bool reflections = t == mainTab;
    if (envelopeEditor->showReflections != reflections)
    {
        envelopeEditor->showReflections = reflections;
        envelopeEditor->repaint();
    }

    // A message without a change of value runs the callbacks registered for these switches again.
    // They disable controls and hide curves of eq bands and effects that are off, which the fresh
    // attachment of the layers knows nothing about. The body level and the width crossover have no
    // such property and are handled by direct calls.
    auto params = paramsData.getTree();
    if (t == mainTab)
        bodyLevelChanged();
    else if (t == freqsTab)
        for (const auto* id : { &ReverbIds::lowcutslope, &ReverbIds::highcutslope, &ReverbIds::peqaenabled, &ReverbIds::peqbenabled })
            params.sendPropertyChangeMessage (*id);
    else if (t == effectsTab)
        for (const auto* id : { &ReverbIds::chorusenabled, &ReverbIds::phasedistenabled, &ReverbIds::saturationenabled })
            params.sendPropertyChangeMessage (*id);
    else if (t == stereoTab)
        widthCrossoverChanged();
    updateLabelHighlight();
    repaint();
}

// Brings an envelope to the front from its knob or label. Unknown ids are ignored.
void LumiroGUI::focusEnvelope (const juce::Identifier& envelopeId)
{
    const auto found = findEnvData (envelopeId);
    if (! found)
        return;
    // This write comes first because its callback runs showTab, which attaches the tab's envelopes
    // to the layers. The search below would otherwise look through the layers of the previous tab.
    paramsData[ReverbIds::enveditmode] = found->second;
    int layerIndex = -1;
    {
        const juce::ScopedLock lock (envelopeEditor->layerLock);
        // The layer is found by the type name of its tree and not by the record's position, so a
        // tab that showTab replaced by its fallback is not mistaken for the wanted one.
        for (int i = 0; i < envelopeEditor->layers.size(); ++i)
            if (envelopeEditor->layers[i]->controller.envelopeTree.getTree().getType() == envelopeId)
            {
                layerIndex = i;
                break;
            }
    }
    // Called after the lock has been released. Without a matching layer the drawing order stays as
    // it is.
    if (layerIndex >= 0)
        envelopeEditor->setDisplayOrder (layerIndex, true);
}

void LumiroGUI::updateLabelHighlight()
{
    // Stays null when the active index is out of range or its layer is hidden. A null id matches
    // no record, so the tint is then removed from all labels of the tab.
    juce::Identifier active;
    {
        const juce::ScopedLock lock (envelopeEditor->layerLock);
        const int a = envelopeEditor->activeLayer;
        if (juce::isPositiveAndBelow (a, envelopeEditor->layers.size()) && envelopeEditor->layers[a]->isVisible())
            active = envelopeEditor->layers[a]->controller.envelopeTree.getTree().getType();
    }
    // The records of the tab that is shown (with showTab's fallbacks).
    int t = effectiveTab (kesh::toIntSaturated (paramsData.getTree()[ReverbIds::enveditmode]));
    // The dynamics tab has no records or envelope labels of its own, so the main tab's records are
    // used there.
    if (t == dynamicsTab)
        t = mainTab;
    for (auto& r : tabEnvelopes[(size_t) t])
    {
        if (r.label == nullptr)
            continue;
        // Alpha 77 of 255 gives a tint of about 30 percent in the envelope's own colour, so the
        // caption on top stays legible.
        const auto colour = r.envelopeId == active ? getColour (r.colourId.toString()).withAlpha ((juce::uint8) 77)
                                                   : juce::Colours::transparentBlack;
        // Repaints a label only if its tint changes, since this function runs on every tab switch
        // and every change of the active layer.
        if (r.label->underlayColour != colour)
        {
            r.label->underlayColour = colour;
            r.label->repaint();
        }
    }
}

//==================================================================================================
// Dependent states

void LumiroGUI::reflectionsLevelChanged (const juce::var& value)
{
    // The minimum of the range means off, so anything above it counts as on. The level knob is
    // missing from the list below on purpose of use: it must stay enabled, or the reflections
    // could not be turned up again.
    const bool active = (float) static_cast<double> (value) > pr::reflectionsLevel.getMinValue();
    for (auto* c : std::initializer_list<juce::Component*> { roomTypeLabel.get(), reflectionsLevelLabel.get(), roomSizeKnob.get(),
                                                             roomSizeLabel.get(), roomTypeCombo.get() })
        c->setEnabled (active);
    envelopeEditor->updateEnvelopeLength();
}

// Applies an eq switch to its three envelopes. The band is 0 for A or 1 for B and indexes the
// table without a check.
void LumiroGUI::peqSwitchChanged (int band, bool enabled)
{
    envelopeEditor->updateEnvelopeLength();
    const char* const bands[2][3] = { { "peqafreq", "peqagain", "peqabandwidth" }, { "peqbfreq", "peqbgain", "peqbbandwidth" } };
    for (auto* id : bands[band])
    {
        envLabel (id)->setEnabled (enabled);
        envKnob (id)->setEnabled (enabled);
    }
    for (auto* id : bands[band])
        envelopeEditor->setEnvelopeVisible (id, enabled);
}

// Enables or disables the envelopes of one effect. Any property other than chorus or phase
// distortion is taken as saturation, so a new effect needs a branch of its own here.
void LumiroGUI::effectSwitchChanged (const juce::Identifier& property, bool enabled)
{
    envelopeEditor->updateEnvelopeLength();
    // These arrays are static because the spans below only point to their elements and do not copy
    // them.
    static const char* const chorus[] = { "chorusfreq", "chorusdepth" };
    static const char* const phase[] = { "phasedist" };
    static const char* const saturation[] = { "saturationgain" };
    const auto envelopes = property == ReverbIds::chorusenabled      ? juce::Span<const char* const> (chorus)
                           : property == ReverbIds::phasedistenabled ? juce::Span<const char* const> (phase)
                                                                      : juce::Span<const char* const> (saturation);
    for (auto* id : envelopes)
    {
        envKnob (id)->setEnabled (enabled);
        envLabel (id)->setEnabled (enabled);
        envelopeEditor->setEnvelopeVisible (id, enabled);
    }
    // The crossover pair is shared by all three effects, so each switch has to bring it up to date
    // as well.
    updateEffectCrossoverControls();
}

void LumiroGUI::updateEffectCrossoverControls()
{
    const auto params = paramsData.getTree();
    // Reads all three switches from the tree and not just the one that changed. Turning off the
    // chorus while the saturation is still on, for example, must leave the crossover controls
    // enabled.
    const bool any = static_cast<bool> (params[ReverbIds::chorusenabled]) || static_cast<bool> (params[ReverbIds::phasedistenabled])
                     || static_cast<bool> (params[ReverbIds::saturationenabled]);
    for (auto* id : { "fxminfreq", "fxmaxfreq" })
    {
        envKnob (id)->setEnabled (any);
        envLabel (id)->setEnabled (any);
        envelopeEditor->setEnvelopeVisible (id, any);
    }
}

void LumiroGUI::bodyLevelChanged()
{
    // Density and variation shape the reverb body, so they are disabled once its level is at the
    // minimum, which means off. The knob is asked for its displayed value because the level is an
    // envelope and not a single stored number.
    const bool active = envKnob ("volume")->getDisplayValue() > pr::reflectionsLevel.getMinValue();
    envLabel ("density")->setEnabled (active);
    envKnob ("density")->setEnabled (active);
    variationButton->setEnabled (active);
    envelopeEditor->setEnvelopeVisible ("density", active);
}

void LumiroGUI::widthCrossoverChanged()
{
    // At its minimum the crossover hands the whole frequency range to the high width, so the low
    // width has nothing to act on and its controls and curve are switched off.
    const bool active = envKnob ("stereowidthxoverfreq")->getDisplayValue() > pr::crossoverFrequency.getMinValue();
    envLabel ("stereowidthlo")->setEnabled (active);
    envKnob ("stereowidthlo")->setEnabled (active);
    envelopeEditor->setEnvelopeVisible ("stereowidthlo", active);
}

//==================================================================================================
// Global controls

void LumiroGUI::timeBaseChanged (int value)
{
    const bool beats = value == 1;
    // The display work below is costly and needed only when the mode really changes. The
    // visibility of the controls is set every time, so the first call also puts them right when
    // the mode already matches.
    if (beats != envelopeEditor->tempoMode)
    {
        envelopeEditor->tempoMode = beats;
        // The guide and its marker may not exist, so both are tested. In beat mode the marker
        // reads times through the beat range, and a null range returns it to its normal readout.
        if (envelopeEditor->timeGuide != nullptr && envelopeEditor->timeGuide->marker != nullptr)
        {
            envelopeEditor->timeGuide->marker->readoutRange = beats ? &beatReadoutRange() : nullptr;
            envelopeEditor->timeGuide->marker->repaint();
        }
        // The cached background still shows the old time scale, so it is dropped before the length
        // is worked out again.
        envelopeEditor->dropBackgroundCache();
        envelopeEditor->updateEnvelopeLength();
    }
    // A value other than 0 or 1 hides both knobs. The grid and snap controls make sense only in
    // beats.
    reverbTimeMsKnob->setVisible (value == 0);
    reverbTimeBeatsKnob->setVisible (beats);
    timeGridCombo->setVisible (beats);
    snapButton->setVisible (beats);
    // The set of visible controls has changed, so the layout is run again.
    resized();
}

// Writes the dragged range back to the tree. With a time extent of 4000 and the bar from 0.25 to
// 0.75, dragging the whole bar stores 1000 and 3000.
void LumiroGUI::visibleRangeSliderMoved()
{
    if (! visibleRangeData.getTree().isValid())
        return;
    const double length = envelopeEditor->timeExtent;
    // Both ends are read before anything is written. Each write to the tree runs
    // visibleRangeChanged, which sets the slider again from the stored values, so reading the
    // upper end after storing the lower one could give the old position.
    const double lower = visibleRangeSlider->getMinValue(), upper = visibleRangeSlider->getMaxValue();
    // The zone held by the slider wins, and the tracked one is used when the slider has already
    // let go. The tracked zone is cleared after one use, so it cannot be applied to a later change
    // that has nothing to do with that drag.
    const int zone = visibleRangeSlider->activeZone != kesh::GrabRangeSlider::none ? visibleRangeSlider->activeZone : rangeSliderZone;
    rangeSliderZone = kesh::GrabRangeSlider::none;
    switch (zone)
    {
        // Without a grabbed part the change did not come from a drag, and the tree is left alone.
        case kesh::GrabRangeSlider::none:
            break;
        case kesh::GrabRangeSlider::minHandle:
            // Dragging one end stores just that end. The bar is limited to 1, so a stored end of
            // 5000 in an extent of 4000 is drawn at 1, and writing both values would cut it to
            // 4000 although the user never touched it.
            visibleRangeData[ids::min] = length * lower;
            break;
        case kesh::GrabRangeSlider::maxHandle:
            visibleRangeData[ids::max] = length * upper;
            break;
        default:
            visibleRangeData[ids::min] = length * lower;
            visibleRangeData[ids::max] = length * upper;
            break;
    }
}

void LumiroGUI::visibleRangeChanged()
{
    // The inverse of visibleRangeSliderMoved. An extent of zero or less would make the divisions
    // below meaningless, so the slider then keeps its position.
    const double length = envelopeEditor->timeExtent;
    if (length <= 0.0)
        return;
    // The range as the envelope editor reads it: a hostile one (not finite, reversed) would send
    // the slider's two values chasing each other for ever.
    const auto range = kesh::EnvelopeEditorCS::readVisibleRange (visibleRangeData.getTree());
    // Both values are set in one call and without a notification. Otherwise this update would come
    // back through visibleRangeSliderMoved and write to the tree again.
    visibleRangeSlider->setMinAndMaxValues (juce::jlimit (0.0, 1.0, range.getStart() / length),
                                            juce::jlimit (0.0, 1.0, range.getEnd() / length), juce::dontSendNotification);
    // Keeps at least 4 units of time in view however long the extent is: with an extent of 4000
    // the smallest span is 0.001 of the bar.
    visibleRangeSlider->minimumSpan = (float) (4.0 / length);
}

void LumiroGUI::toggleBypass()
{
    // A missing property reads as false, so the first click stores true and turns the bypass on.
    // The button's look is not set here but follows through the bypass callback.
    paramsData[ids::bypass] = ! static_cast<bool> (paramsData.getTree()[ids::bypass]);
}

void LumiroGUI::updateUndoButtons()
{
    // Runs once during construction and then on each change reported by the undo manager. Without
    // an undo manager both buttons are disabled.
    auto* um = getUndoManager();
    undoButton->setEnabled (um != nullptr && um->canUndo());
    redoButton->setEnabled (um != nullptr && um->canRedo());
}

void LumiroGUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The source is compared because a listener may be registered with more than one broadcaster,
    // and only the undo manager matters here.
    if (source == getUndoManager())
        updateUndoButtons();
}
