/*
 * Builds the settings page, keeps its boxes in step with one settings tree, and runs the close,
 * web and manual actions. The constructor creates the children, ties the two toggles to the tree
 * and calls valueTreePropertyChanged by hand to fill the scale and rate boxes; visibilityChanged
 * does the same for the colour scheme. After that, values travel in a circle: a box edit reaches
 * comboBoxChanged, which writes the tree, and the tree change returns through
 * valueTreePropertyChanged as new box text. The web and manual buttons act through the functions
 * in services, which the constructor sets last.
 */
#include "lumiro/gui/LumiroSettingsPane.h"

#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/ProductInfo.h"
#include "kesh/core/StateValues.h"
#include "kesh/gui/Icons.h"
#include "kesh/gui/PluginEditor.h"
#include "lumiro/gui/LumiroColorSchemes.h"
#include "platform/kesh_platform.h"

#include <cmath>

namespace kesh
{
namespace
{
// This blank becomes part of the scale box's item texts, so valueTreePropertyChanged must use the
// same character, or ComboBox::setText finds no matching item to select.
const juce::String narrowBlank = juce::String::charToString ((juce::juce_wchar) 0x2009);

// The constructor calls this once, so the year is the one in which the page was built. Without an
// editor the build info is left out and the text starts with the line break.
juce::String aboutText (PluginEditor* editor)
{
    const auto& info = getProductInfo();
    juce::String text;
    if (editor != nullptr)
        text << editor->getBuildInfoText();
    text << "\n"
         << "(c) " << juce::Time::getCurrentTime().getYear() << " " << info.maker
         << ". Licence:\nAGPL-3.0-or-later, see LICENSE.\n\n"
         << "Made with JUCE (juce.com).\n\n"
         << "Interface face: Vesk, embedded with permission.";
    return text;
}

// The notification is asynchronous: comboBoxChanged runs later from the message loop, not inside
// the tree callback or the constructor that set the text.
void setOwnedText (juce::ComboBox& box, const juce::String& text)
{
    box.setText (text, juce::sendNotificationAsync);
}
} // namespace

LumiroSettingsPane::LumiroSettingsPane (PluginEditor* editor) : owner (editor)
{
    const auto& info = getProductInfo();
    // Adds the child by reference, so the pane's component list does not own it; the pointer is
    // handed back for the member to keep. Children added later lie in front of earlier ones.
    auto add = [this] (auto ptr)
    {
        addAndMakeVisible (*ptr);
        return ptr;
    };

    closeButton = add (std::make_unique<IconButtonVT> ("new button"));
    closeButton->setButtonText ("X");
    titleLabel = add (std::make_unique<juce::Label> ("titleLabel", info.maker + " " + info.name + " " + info.version));
    titleLabel->setFont (juce::Font (juce::FontOptions (16.0f, juce::Font::bold)));
    titleLabel->setJustificationType (juce::Justification::centred);
    titleLabel->setEditable (false, false, false);
    titleLabel->setInterceptsMouseClicks (false, false); // it spans the close button, added before it

    informationLabel = add (std::make_unique<LabelParagraphSplit> ("information", juce::String()));
    informationLabel->setFont (juce::Font (juce::FontOptions (14.0f)).withTypefaceStyle ("Regular"));
    informationLabel->setJustificationType (juce::Justification::centredTop);
    informationLabel->setEditable (false, false, false);

    updateButton = add (std::make_unique<juce::TextButton> ("new button"));
    updateButton->setButtonText ("update check..");
    updateButton->setTooltip ("Launch your default browser to check online for updates.");
    websiteButton = add (std::make_unique<juce::TextButton> ("new button"));
    websiteButton->setButtonText (info.maker + " website..");
    websiteButton->setTooltip ("Open the " + info.maker + " home page in your default browser.");
    manualButton = add (std::make_unique<juce::TextButton> ("new button"));
    manualButton->setButtonText ("view manual..");
    manualButton->setTooltip ("Open the " + info.name + " manual in the default PDF reader.");

    tooltipsToggle = add (std::make_unique<juce::ToggleButton> ("new toggle button"));
    tooltipsToggle->setButtonText ("tooltips");
    tooltipsToggle->setTooltip ("Display tooltips on many controls after hovering with the mouse pointer for a while.");
    cycleToggle = add (std::make_unique<juce::ToggleButton> ("new toggle button"));
    cycleToggle->setButtonText ("cycle all presets");
    cycleToggle->setTooltip ("Make the preset cycle buttons go through the entire preset folder structure instead of "
                             "cycling inside the current folder.");

    // Builds one label and combo pair straight into the members passed by reference. Item ids
    // start at 1 because JUCE keeps 0 for "nothing selected".
    auto makeCombo = [&] (std::unique_ptr<juce::Label>& label, std::unique_ptr<ComboBoxLargeItems>& combo,
                          const char* labelText, bool editable, juce::StringArray items, const char* nothingSelected,
                          const juce::String& tip)
    {
        label = add (std::make_unique<juce::Label> ("new label", labelText));
        combo = add (std::make_unique<ComboBoxLargeItems> ("new combo box"));
        combo->setEditableText (editable);
        combo->setJustificationType (juce::Justification::centred);
        combo->setTextWhenNothingSelected (nothingSelected);
        combo->setTextWhenNoChoicesAvailable ("(no choices)");
        combo->addItemList (items, 1);
        combo->setTooltip (tip);
        combo->addListener (this);
        label->setTooltip (tip);
        label->setFont (juce::Font (juce::FontOptions (14.0f)));
        label->setJustificationType (juce::Justification::centredRight);
        label->setEditable (false, false, false);
    };
    makeCombo (scaleLabel, scaleCombo, "gui scale", true, { "50 %", "75 %", "100 %", "125 %", "150 %", "200 %" }, "100 %",
               "The scale at which to draw the user interface. On windows, tweaking this setting helps to work around "
               "scaling problems in various hosts. Changing the scale might lead to a bad window size. In that case "
               "reopen the plugin editor window. ");
    makeCombo (rateLabel, rateCombo, "redraw rate", true, { "20", "30", "60" }, "20",
               "The number of interface redraws per second. A slow computer might not be able to reach high rates. High "
               "refresh rates will only work well with small host audio buffer sizes.");
    makeCombo (schemeLabel, schemeCombo, "color scheme", false, { "bright", "dark" }, "bright",
               "Choose the dark or bright color scheme. Advanced users can create their own custom scheme as explained "
               "in the manual.");

    // Without a web site there is nothing to open: the two buttons are left out.
    updateButton->setVisible (updateCheckAddress().isNotEmpty());
    // Both calls must follow add, which makes each child visible, and precede setSize, because
    // resized reads these flags to place the manual button.
    websiteButton->setVisible (websiteAddress().isNotEmpty());

    // The casts give the braced list a single element type, as the close button's class differs
    // from that of the other three.
    for (auto* b : { static_cast<juce::Button*> (closeButton.get()), static_cast<juce::Button*> (updateButton.get()),
                     static_cast<juce::Button*> (websiteButton.get()), static_cast<juce::Button*> (manualButton.get()) })
        b->addListener (this);

    setOpaque (false);
    // Calls resized at once, which uses the children without null checks, so they must all exist
    // by now.
    setSize (240, 316);

    // Without an owner each lookup yields the default juce::Colour, which is fully transparent.
    auto colour = [this] (const char* id) { return owner != nullptr ? owner->getColour (id) : juce::Colour(); };
    auto cross = makeCloseIcon (colour ("buttoncontent"));
    closeButton->setImages (cross.get());
    closeButton->setTooltip ("Close the settings and info dialog.");
    closeButton->setIconIndent (1.0f);
    closeButton->setColour (juce::TextButton::buttonColourId, colour ("backgroundtopmost"));

    // The item texts keep their number and unit together.
    for (auto* box : { scaleCombo.get(), rateCombo.get() })
        for (int i = 0; i < box->getNumItems(); ++i)
            box->changeItemText (box->getItemId (i), box->getItemText (i).replace (" ", narrowBlank));

    informationLabel->setText (aboutText (owner), juce::dontSendNotification);

    if (owner != nullptr)
        settingsTree = owner->getStateChild (ids::globalparams);
    // A JUCE tree listener is registered with this ValueTree object, not with the data it refers
    // to, so the member has to stay alive and be the one that is listened to. Without an owner it
    // is an invalid tree and no changes arrive.
    settingsTree.addListener (this);
    auto* um = owner != nullptr ? owner->getUndoManager() : nullptr;
    if (settingsTree.isValid())
    {
        // From here each toggle shares its value with the tree property in both directions, with
        // undo. That is why buttonClicked and valueTreePropertyChanged have no branch for the
        // toggles.
        tooltipsToggle->getToggleStateValue().referTo (settingsTree.getPropertyAsValue (ids::tooltips, um, true));
        cycleToggle->getToggleStateValue().referTo (settingsTree.getPropertyAsValue (ids::cycleallpresets, um, true));
    }
    // First fill of the two number boxes. It has to come after the item texts got their narrow
    // blank, so that a stored 125 matches an item. With an invalid tree both calls return early
    // and the boxes show their "nothing selected" texts.
    valueTreePropertyChanged (settingsTree, ids::guiscale);
    valueTreePropertyChanged (settingsTree, ids::guirate);

    for (auto* b : { updateButton.get(), websiteButton.get(), manualButton.get() })
    {
        b->setColour (juce::TextButton::buttonColourId, colour ("backgroundtopmost"));
        b->setColour (juce::TextButton::textColourOnId, colour ("textmain"));
        b->setColour (juce::TextButton::textColourOffId, colour ("textmain"));
    }
    for (auto* l : { titleLabel.get(), static_cast<juce::Label*> (informationLabel.get()), scaleLabel.get(), rateLabel.get(),
                     schemeLabel.get() })
        l->setColour (juce::Label::textColourId, colour ("textmain"));
    // Title and about text were also in the loop above; these two calls replace the colour it gave
    // them.
    titleLabel->setColour (juce::Label::textColourId, colour ("buttoncontent"));
    informationLabel->setColour (juce::Label::textColourId, colour ("buttoncontent"));
    for (auto* t : { tooltipsToggle.get(), cycleToggle.get() })
    {
        t->setColour (juce::ToggleButton::textColourId, colour ("textmain"));
        t->setColour (juce::TextButton::buttonColourId, colour ("backgroundtopmost"));
    }
    for (auto* c : { scaleCombo.get(), rateCombo.get(), schemeCombo.get() })
    {
        c->setColour (juce::ComboBox::textColourId, colour ("buttoncontent"));
        c->setColour (juce::ComboBox::arrowColourId, colour ("buttoncontent"));
        c->setColour (juce::ComboBox::backgroundColourId, colour ("backgroundtopmost"));
        c->setColour (juce::TextEditor::highlightedTextColourId, colour ("buttoncontent"));
        c->setColour (juce::CaretComponent::caretColourId, colour ("buttoncontent"));
    }

    // Default actions. Nothing during construction calls them, so a user of the pane can replace
    // them as soon as the constructor returns.
    services.openUrl = [] (const juce::URL& url) { return url.launchInDefaultBrowser(); };
    services.openFile = [] (const juce::File& f) { return platform::openDocument (f); };
    // The safe pointer turns null when the pane is deleted, so a copy of the function that
    // outlives the pane passes no component instead of a dangling one. The box is shown
    // asynchronously, and no callback waits for its answer.
    juce::Component::SafePointer<LumiroSettingsPane> safe (this);
    services.showMessage = [safe] (const juce::MessageBoxOptions& o)
    { juce::AlertWindow::showAsync (o.withAssociatedComponent (safe.getComponent()), nullptr); };
}

LumiroSettingsPane::~LumiroSettingsPane()
{
    // Goes first, so that no tree change can reach valueTreePropertyChanged once the boxes it
    // writes to are gone. The children then go in reverse order of creation.
    settingsTree.removeListener (this);
    schemeCombo.reset();
    schemeLabel.reset();
    rateCombo.reset();
    rateLabel.reset();
    scaleCombo.reset();
    scaleLabel.reset();
    cycleToggle.reset();
    tooltipsToggle.reset();
    manualButton.reset();
    websiteButton.reset();
    updateButton.reset();
    informationLabel.reset();
    titleLabel.reset();
    closeButton.reset();
}

// Both web buttons depend on this result: updateCheckAddress builds on it, and the constructor
// hides a button whose address is empty. It should carry no trailing slash, since the update
// address adds its own.
juce::String LumiroSettingsPane::websiteAddress() { return {}; }

juce::String LumiroSettingsPane::updateCheckAddress()
{
    const auto site = websiteAddress();
    if (site.isEmpty())
        return {};
    // For a product named "Abc" at version 1.2 this appends "/abc/updatecheck.php?v=1.2" to the
    // site.
    return site + "/" + getProductInfo().name.toLowerCase() + "/updatecheck.php?v=" + getProductInfo().version;
}

// An empty result means there is no data folder; manualLocationsFor then leaves that place out.
juce::File LumiroSettingsPane::manualFile()
{
    const auto folder = getDataFolder();
    if (folder.getFullPathName().isEmpty())
        return {};
    return folder.getChildFile (getProductInfo().name + " Manual.pdf");
}

juce::Array<juce::File> LumiroSettingsPane::manualLocations() { return manualLocationsFor (platform::getModuleFile(), manualFile()); }

// The order of the result matters, as buttonClicked opens the first usable entry. Duplicates are
// dropped, for instance when the data folder is also the module's folder, so the warning names
// each place once.
juce::Array<juce::File> LumiroSettingsPane::manualLocationsFor (const juce::File& module, const juce::File& inDataFolder)
{
    // Without a data folder the file name is rebuilt here, so the places beside the module are
    // still searched.
    const auto name = inDataFolder != juce::File() ? inDataFolder.getFileName() : getProductInfo().name + " Manual.pdf";
    juce::Array<juce::File> places;
    if (module != juce::File())
    {
        places.addIfNotAlreadyThere (module.getSiblingFile (name));
        // A module inside a bundle (Lumiro.vst3/Contents/x86_64-linux/Lumiro.so): beside the bundle.
        for (auto folder = module.getParentDirectory(); folder != folder.getParentDirectory(); folder = folder.getParentDirectory())
            if (folder.hasFileExtension ("vst3") || folder.hasFileExtension ("aaxplugin"))
            {
                // The walk goes upwards from the module's folder and stops at the innermost
                // bundle, or at the root, which is its own parent. For
                // /p/Lumiro.vst3/Contents/x86_64-linux/Lumiro.so it passes two folders, reaches
                // Lumiro.vst3 and adds the manual's name in /p.
                places.addIfNotAlreadyThere (folder.getSiblingFile (name));
                break;
            }
    }
    if (inDataFolder != juce::File())
        places.addIfNotAlreadyThere (inDataFolder);
    return places;
}

// The checks run from cheap to costly: the name alone first, then the file system.
bool LumiroSettingsPane::isOpenableManual (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.hasFileExtension ("pdf"))
        return false;
    // Filled by getPathKind but not used for the decision; only the kind of path counts.
    juce::int64 size = 0;
    if (platform::getPathKind (file, size) != platform::PathKind::regularFile)
        return false;
    // A link must also point at a pdf: a manual.pdf that links to notes.txt is refused, although
    // its own name passed the first check.
    return ! file.isSymbolicLink() || file.getLinkedTarget().hasFileExtension ("pdf");
}

//==================================================================================================
void LumiroSettingsPane::visibilityChanged()
{
    // Runs on showing and on hiding, so the scheme list is filled again each time the page
    // appears. Without an owner the editor is searched for among the parents; if there is none,
    // the list keeps its present items.
    auto* editor = owner != nullptr ? owner : findParentComponentOfClass<PluginEditor>();
    if (editor != nullptr && editor->getColorScheme() != nullptr)
    {
        editor->getColorScheme()->fillComboBox (*schemeCombo);
        if (schemeCombo->getNumItems() == 0) // no scheme files: the built-in two
            schemeCombo->addItemList (getShippedSchemeNames(), 1);
    }
    // Comes after the list is filled, so that the stored scheme name can match and select an item.
    valueTreePropertyChanged (settingsTree, ids::guicolorscheme);
}

void LumiroSettingsPane::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // Half of the 0.87 outline width: the outline is centred on its path, so this inset keeps the
    // whole stroke inside the component.
    const float e = 0.435f;
    const float corner = juce::jmin ((w - 0.87f) / 2.0f, 6.0f);
    // Places the curve's control points. For a corner of 6 this is 2.7, which leaves handles of
    // 3.3, about 0.55 of the radius, and so very nearly a quarter circle.
    const float k = corner * 0.45f;

    juce::Path top;
    top.startNewSubPath (e, e + corner);
    top.cubicTo (e, e + k, e + k, e, e + corner, e);
    top.lineTo (w - e - corner, e);
    top.cubicTo (w - e - k, e, w - e, e + k, w - e, e + corner);
    top.lineTo (w - e, 140.0f);
    top.lineTo (e, 140.0f);
    top.closeSubPath();
    g.setColour (getColour ("backgroundtopmost"));
    g.fillPath (top);

    juce::Path bottom;
    // The height is chosen so that the lower edge falls at h - 0.435: for h = 316 it is 177.565,
    // and 138 + 177.565 = 315.565. The panel starts 2 above the end of the top one and is painted
    // over it, so no gap shows between them.
    bottom.addRoundedRectangle (e, 138.0f, w - 0.87f, (h - 0.87f) - 137.565f, 6.0f, 6.0f, false, false, true, true);
    g.setColour (getColour ("backgroundtop"));
    g.fillPath (bottom);

    // Drawn last, so that the outline covers the edges of both panels.
    g.setColour (getColour ("backgroundbottommost"));
    g.drawRoundedRectangle (e, e, w - 0.87f, h - 0.87f, 6.0f, 0.87f);
}

void LumiroSettingsPane::resized()
{
    // Rows meet at the middle: labels end at c and combos begin there. The about text ends at 31 +
    // 107 = 138, where paint starts the lower panel.
    const int w = getWidth(), c = w / 2;
    closeButton->setBounds (w - 24, 4, 20, 20);
    titleLabel->setBounds (2, 6, w, 25);
    informationLabel->setBounds (2, 31, w, 107);
    // Wide enough for their texts at the look's toggle font (narrower ones elide or shrink them).
    tooltipsToggle->setBounds (c - 30, 144, 140, 18);
    cycleToggle->setBounds (c - 30, 166, 140, 18);
    scaleLabel->setBounds (0, 192, c, 17);
    scaleCombo->setBounds (c, 192, 60, 17);
    rateLabel->setBounds (0, 214, c, 17);
    rateCombo->setBounds (c, 214, 60, 17);
    schemeLabel->setBounds (0, 236, c, 17);
    schemeCombo->setBounds (c, 236, 60, 17);
    // The manual alone stands in the middle of the space under the combos.
    const bool webButtons = websiteButton->isVisible() || updateButton->isVisible();
    manualButton->setBounds (c - 50, webButtons ? 266 : 276, 100, 18);
    websiteButton->setBounds (c - 102, 288, 100, 18);
    updateButton->setBounds (c + 2, 288, 100, 18);
}

//==================================================================================================
void LumiroSettingsPane::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ValueTree listener also hears changes in child trees, so the tree is compared before the
    // property name is trusted to mean a setting.
    if (tree != settingsTree || ! tree.isValid())
        return;
    if (property == ids::guiscale)
    {
        // 0, missing or not a number mean 100 % to the scaling wrapper; shown (and so written
        // back) as such rather than clamped to the smallest scale.
        const double v = tree[property].isVoid() ? 0.0 : static_cast<double> (tree[property]);
        // Text such as "abc" converts to 0 and therefore shows 100, as do infinity and NaN. A
        // value outside the limits is shown as it is: 1000 appears as 1000 %, then the box's
        // notification makes comboBoxChanged store 500, and that change sets the text again.
        const int percent = std::isfinite (v) && v != 0.0 ? toIntSaturated (v) : 100;
        setOwnedText (*scaleCombo, juce::String (percent) + narrowBlank + "%");
    }
    else if (property == ids::guirate)
        setOwnedText (*rateCombo, juce::String (toIntSaturated (tree[property])));
    else if (property == ids::guicolorscheme)
        setOwnedText (*schemeCombo, tree[property].toString());
}

void LumiroSettingsPane::buttonClicked (juce::Button* button)
{
    const auto& info = getProductInfo();
    if (button == closeButton.get())
    {
        // The editor is looked up before the pane is removed, because removal cuts the parent
        // chain. hideGlobalSettings must not delete the pane, as the next statement still uses it.
        // Removing a child does not delete it either.
        if (auto* editor = findParentComponentOfClass<PluginEditor>())
            editor->hideGlobalSettings();
        if (auto* parent = getParentComponent())
            parent->removeChildComponent (this);
    }
    else if (button == updateButton.get() && updateCheckAddress().isNotEmpty())
        services.openUrl (juce::URL (updateCheckAddress()));
    else if (button == websiteButton.get() && websiteAddress().isNotEmpty())
        services.openUrl (juce::URL (websiteAddress()));
    else if (button == manualButton.get())
    {
        const auto places = manualLocations();
        for (const auto& manual : places)
            if (isOpenableManual (manual))
            {
                // The first usable manual ends the search even if it cannot be opened; later
                // places are not tried.
                if (! services.openFile (manual))
                    services.showMessage (juce::MessageBoxOptions::makeOptionsOk (
                        juce::MessageBoxIconType::WarningIcon, "Manual not opened.",
                        "No program to show " + manual.getFullPathName() + " could be started (xdg-open).", " OK ", this));
                return;
            }
        // Reached when no place passed isOpenableManual, so a listed path may exist and still have
        // been refused. The paths appear in search order.
        juce::String looked;
        for (const auto& place : places)
            looked << "\n" << place.getFullPathName();
        services.showMessage (juce::MessageBoxOptions::makeOptionsOk (
            juce::MessageBoxIconType::WarningIcon, "Manual pdf file not found.",
            "The manual was looked for at:" + looked
                + "\n\nThe build writes it beside the plug-in modules; copy it beside the installed module or into the "
                  "data folder. README.md, at the top of the "
                + info.name + " source folder, says how.",
            " OK ", this));
    }
}

// Called for typed and chosen texts and also for those set by setOwnedText. The circle comes to
// rest because ValueTree reports no change when a property is set to an equal value.
void LumiroSettingsPane::comboBoxChanged (juce::ComboBox* box)
{
    auto* um = owner != nullptr ? owner->getUndoManager() : nullptr;
    if (! settingsTree.isValid())
        return;
    auto clampedNumber = [] (const juce::String& text, float low, float high)
    {
        // Reads the number at the start and ignores what follows, so "125 %" gives 125 whichever
        // blank it holds. For the scale, "900" becomes 500 and "abc" reads as 0 and becomes 25. An
        // infinite value takes the lower limit, not the upper.
        const float v = text.getFloatValue();
        return std::isfinite (v) ? juce::jlimit (low, high, v) : low;
    };
    if (box == scaleCombo.get())
        settingsTree.setProperty (ids::guiscale, clampedNumber (box->getText(), 25.0f, 500.0f), um);
    else if (box == rateCombo.get())
        settingsTree.setProperty (ids::guirate, clampedNumber (box->getText(), 1.0f, 250.0f), um);
    else if (box == schemeCombo.get())
        settingsTree.setProperty (ids::guicolorscheme, box->getText(), um);
}
} // namespace kesh
