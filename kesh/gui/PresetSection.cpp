/*
 * Builds the preset bar, binds it to an editor's parameter tree and turns arrow clicks into preset
 * loads. The child components are made without an editor; attachToEditor supplies the tree, undo
 * manager and colours, at once or when a parent editor turns up. The name label is tied straight
 * to the tree's progname, while the description goes from the call-out's text editor into the tree
 * and back to the button's tooltip through the tree listener. A step finds the current name on
 * disk, lists the files around it afresh and hands the chosen path to the preset manager, or else
 * to the editor.
 */
#include "kesh/gui/PresetSection.h"

#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/gui/Icons.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/gui/PluginEditor.h"
#include "kesh/gui/PresetGUIManager.h"
#include "kesh/gui/PresetTree.h"

namespace kesh
{
PresetInfoEditor::PresetInfoEditor (juce::ValueTree p, juce::UndoManager* um) : params (p), undoManager (um)
{
    editor.setMultiLine (true, true);
    editor.setReturnKeyStartsNewLine (true);
    editor.setReadOnly (false);
    editor.setCaretVisible (true);
    editor.setScrollbarsShown (true);
    editor.setPopupMenuEnabled (true);
    // The text goes in before the listener is added and with notification off, so opening the
    // editor does not write the property or add an undo step.
    editor.setText (params[ids::presetdesc].toString(), false);
    editor.addListener (this);
    addAndMakeVisible (editor);
    setSize (300, 180);
}

PresetInfoEditor::~PresetInfoEditor() { editor.removeListener (this); }

void PresetInfoEditor::setColours (juce::Colour background, juce::Colour text, juce::Colour highlight)
{
    editor.setColour (juce::TextEditor::backgroundColourId, background);
    editor.setColour (juce::TextEditor::textColourId, text);
    editor.setColour (juce::TextEditor::highlightedTextColourId, text);
    editor.setColour (juce::CaretComponent::caretColourId, text);
    editor.setColour (juce::TextEditor::highlightColourId, highlight);
    // A text colour set on a TextEditor applies to text inserted later; the description is already
    // in it, so it has to be recoloured explicitly.
    editor.applyColourToAllText (text, true);
}

void PresetInfoEditor::paint (juce::Graphics& g)
{
    // The focus outline is not among the colours setColours sets, so it is brought up to date
    // here. The comparison matters: without it every paint would request another repaint of the
    // editor.
    const auto outline = getComponentColour (this, "selectionmain");
    if (editor.findColour (juce::TextEditor::focusedOutlineColourId) != outline)
    {
        editor.setColour (juce::TextEditor::focusedOutlineColourId, outline);
        editor.repaint();
    }
    g.fillAll (getComponentColour (this, "popupbackground"));
}

void PresetInfoEditor::resized() { editor.setBounds (getLocalBounds()); }

void PresetInfoEditor::textEditorTextChanged (juce::TextEditor&)
{
    // The whole text is stored on each change, and a null undo manager makes the write permanent.
    // params shares its data with the section's tree, so the section's listener sees the change
    // and refreshes the tooltip.
    params.setProperty (ids::presetdesc, editor.getText(), undoManager);
}

//==================================================================================================
PresetSection::PresetSection (PluginEditor* e) : presetsFolder (getPresetsFolder())
{
    setName ("preset section");

    descriptionButton = std::make_unique<juce::TextButton> ("new button");
    descriptionButton->setButtonText ({}); // the "i" label over it is its face; a name drawn beside it reads ".i."
    descriptionButton->setTitle ("preset description");
    descriptionButton->onClick = [this] { showDescriptionEditor (descriptionButton.get()); };
    addAndMakeVisible (*descriptionButton);

    infoLabel = std::make_unique<juce::Label> ("new label", "i");
    infoLabel->setTooltip ("Show a user-editable description of the current preset.");
    infoLabel->setFont (juce::Font (juce::FontOptions (17.0f, juce::Font::bold)));
    infoLabel->setJustificationType (juce::Justification::centred);
    infoLabel->setBorderSize (juce::BorderSize<int> (0)); // the label's default border leaves no room for the glyph
    infoLabel->setEditable (false, false, false);
    infoLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    // The label lies on top of the description button, so it must let clicks through for the
    // button to receive them.
    infoLabel->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*infoLabel);

    nameLabel = std::make_unique<LabelLeftEllipses> ("preset name", "Preset Name");
    nameLabel->setTooltip ("The name of the current preset.\nClick to switch presets. Double-click to edit the name.\n"
                           "This name is used when adding presets to the presets menu.");
    nameLabel->setFont (getLargeFont());
    nameLabel->setJustificationType (juce::Justification::centred);
    // A single click does not edit, a double-click does, and losing the focus keeps the typed text
    // instead of discarding it.
    nameLabel->setEditable (false, true, false);
    nameLabel->setBorderSize (juce::BorderSize<int> (nameLabel->getBorderSize().getTop(), 2,
                                                     nameLabel->getBorderSize().getBottom(), 2));
    // Presses on the label are reported to this section's mouseDown. With false, events of the
    // label's own children, such as its text editor during a rename, are left out.
    nameLabel->addMouseListener (this, false);
    addAndMakeVisible (*nameLabel);

    auto makeStepButton = [&] (const char* name, const char* tip, float offsetY, bool next)
    {
        auto b = std::make_unique<IconButtonVT> (name);
        b->setTooltip (tip);
        b->setButtonStyle (juce::DrawableButton::ImageOnButtonBackground);
        b->iconOffsetY = offsetY;
        b->setIconIndent (1.5f);
        // next is captured by value because the parameter is gone by the time the button is
        // clicked.
        b->onClick = [this, next] { stepPreset (next); };
        addAndMakeVisible (*b);
        return b;
    };
    nextButton = makeStepButton ("next preset",
                                 "Replace the currently loaded preset file with the next one inside the same folder "
                                 "(alphabetically).",
                                 0.25f, true);
    prevButton = makeStepButton ("prev preset",
                                 "Replace the currently loaded preset file with the previous one inside the same folder "
                                 "(alphabetically).",
                                 -0.25f, false);

    // The bar's own background ignores the mouse while its children still receive clicks.
    setInterceptsMouseClicks (false, true);
    // setSize calls resized() straight away, and that uses all five children without null checks,
    // so they must exist by now.
    setSize (280, 20);
    if (e != nullptr)
        attachToEditor (*e);
}

void PresetSection::parentHierarchyChanged()
{
    // Attaches once only: after an editor is known, moving the section to another parent does not
    // change it.
    if (editor == nullptr)
        if (auto* e = findParentComponentOfClass<PluginEditor>())
            attachToEditor (*e);
}

// Moves the listener to the editor's params tree and recolours the children. The label's text
// value then refers to progname itself, so a rename writes the tree and a newly loaded name
// appears without any code in valueTreePropertyChanged.
void PresetSection::attachToEditor (PluginEditor& e)
{
    editor = &e;
    // A ValueTree's listeners belong to the handle they were added to, so the registration is made
    // on the member and lasts as long as the section.
    params.removeListener (this);
    params = editor->getStateChild (ids::params);
    params.addListener (this);
    auto colour = [this] (const char* id) { return editor->getColour (id); };
    const auto text = colour ("presettext");

    descriptionButton->setTooltip (params[ids::presetdesc].toString());
    descriptionButton->setColour (juce::TextButton::textColourOffId, text);
    descriptionButton->setColour (juce::TextButton::textColourOnId, text);
    descriptionButton->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    infoLabel->setColour (juce::Label::textColourId, text);

    // (the editor's undo manager: the section may have no parent yet to find it through)
    if (params.isValid())
        nameLabel->getTextValue().referTo (params.getPropertyAsValue (ids::progname, editor->getUndoManager()));
    nameLabel->setColour (juce::Label::textColourId, text);
    nameLabel->setColour (juce::Label::backgroundColourId, juce::Colour (0x00ffffff));
    nameLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    nameLabel->setColour (juce::TextEditor::textColourId, text);
    nameLabel->setColour (juce::TextEditor::highlightColourId, colour ("selectionmain"));
    nameLabel->setColour (juce::TextEditor::highlightedTextColourId, text);
    nameLabel->setColour (juce::TextEditor::focusedOutlineColourId, colour ("selectionmain"));
    nameLabel->setColour (juce::CaretComponent::caretColourId, text);

    for (auto* b : { nextButton.get(), prevButton.get() })
    {
        // The arrows are drawn in the text colour handed to the icon makers, so a different colour
        // needs new icons and not just a setColour call.
        auto icon = b == nextButton.get() ? makeNextArrowIcon (text) : makePrevArrowIcon (text);
        b->setImages (icon.get());
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    }
}

PresetSection::~PresetSection()
{
    params.removeListener (this);
    // The label holds a plain pointer to this section as its mouse listener, so it is withdrawn
    // before the label is destroyed.
    if (nameLabel != nullptr)
        nameLabel->removeMouseListener (this);
    prevButton.reset();
    nameLabel.reset();
    infoLabel.reset();
    descriptionButton.reset();
    nextButton.reset();
}

void PresetSection::mouseDown (const juce::MouseEvent& e)
{
    // The second press of a double-click has a count of 2 and is left to the label's rename. The
    // first press counts as 1, so the editor is told of it even when a rename follows.
    if (e.eventComponent == nameLabel.get() && editor != nullptr && e.getNumberOfClicks() == 1)
        editor->presetNameClicked (nameLabel.get());
}

void PresetSection::paint (juce::Graphics& g)
{
    g.setColour (getColour ("presetbackground"));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
}

void PresetSection::resized()
{
    // At the default 280 by 20 the name spans x 16 to 246, the previous button 246 to 262 and the
    // next button 262 to 278, leaving 2 pixels at the right. The 50 taken from the width is the 16
    // on the left plus the 34 on the right.
    const int w = getWidth(), h = getHeight();
    descriptionButton->setBounds (1, 0, 15, h);
    infoLabel->setBounds (1, 0, 16, h);
    nameLabel->setBounds (16, 1, w - 50, h - 2);
    nextButton->setBounds (w - 18, 0, 16, h);
    prevButton->setBounds (w - 34, 0, 16, h);
}

void PresetSection::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A tree listener also hears changes in child trees, so both the tree and the property are
    // compared.
    if (tree == params && property == ids::presetdesc)
        descriptionButton->setTooltip (tree[property].toString());
}

void PresetSection::showDescriptionEditor (juce::Component* anchor)
{
    if (editor == nullptr || anchor == nullptr)
        return;
    auto info = std::make_unique<PresetInfoEditor> (params, editor->getUndoManager());
    info->setColours (getColour ("popupbackground"), getColour ("popuptext"), getColour ("selectionmain"));
    // The call-out box is placed inside the editor, so the anchor's bounds are converted to the
    // editor's coordinates.
    const auto area = editor->getLocalArea (anchor, anchor->getLocalBounds());
    // The box owns the content and deletes itself when dismissed, so nothing is kept here; the
    // reference is used only to set its colours.
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (info), area, editor);
    box.setColour (0x70000000, getColour ("popupbackground"));
    box.setColour (0x70000001, getColour ("popuptext"));
    juce::Component::unfocusAllComponents();
}

juce::Array<juce::File> PresetSection::getStepList (int& currentIndex) const
{
    // Set first so that every early return leaves the index at "not found".
    currentIndex = -1;
    const bool cycleAll = editor != nullptr && static_cast<double> (editor->getStateChild (ids::globalparams)[ids::cycleallpresets]) != 0.0;
    const auto current = findPresetFile (presetsFolder, params[ids::progname].toString(), extension);
    if (! current)
        return {};
    const auto searchFolder = cycleAll ? presetsFolder : current->getParentDirectory();
    if (! searchFolder.isDirectory())
        return {};
    juce::Array<juce::File> list;
    // Depth 0 walks the whole tree. Starting at maxPresetDepth puts each sub-folder one level too
    // deep to be read, which leaves just the files next to the current preset.
    collectPresetFiles (list, searchFolder, "*." + extension, cycleAll ? 0 : maxPresetDepth);
    // Letter case is ignored because findPresetFile may keep the spelling of the name: on a file
    // system that ignores case, "lead" can be found as it stands while the folder lists "Lead".
    for (int i = 0; i < list.size(); ++i)
        if (list.getReference (i).getFullPathName().equalsIgnoreCase (current->getFullPathName()))
        {
            currentIndex = i;
            break;
        }
    return list;
}

bool PresetSection::stepPreset (bool next)
{
    int i = -1;
    const auto list = getStepList (i);
    // A single file has no neighbour, and without the current preset's position there is nowhere
    // to step from.
    if (list.size() < 2 || i < 0)
        return false;
    const auto current = list[i];
    // Adding the size before subtracting 1 keeps the left side of % from going negative: with 5
    // files, previous from 0 gives 4 % 5 = 4, and next from 4 gives 5 % 5 = 0.
    i = next ? (i + 1) % list.size() : (i + list.size() - 1) % list.size();
    if (list[i] == current)
        return false;
    const auto path = list[i].getFullPathName();
    if (presetManager != nullptr)
        presetManager->loadPreset (path);
    else if (editor != nullptr)
    {
        // The tree serves as a message here, not as state, so its property is set without an undo
        // manager.
        juce::ValueTree command (ids::loadprogram);
        command.setProperty (ids::filepath, path, nullptr);
        editor->postGuiEvent (command);
    }
    return true;
}
} // namespace kesh
