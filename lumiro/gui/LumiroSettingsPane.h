#pragma once

// The settings and info page that the product editor shows over itself: the product's name and
// version with the about text, the settings shared by all instances ("globalparams": tooltips,
// preset cycling, GUI scale, redraw rate, colour scheme; every edit through the undo manager),
// and three outside actions: the update check and the maker's home page in the default browser
// (shown only when there is an address to open) and the manual in the default PDF reader.
//
// The two editable boxes are read as text, so a typed value works as well as a chosen one; the
// scale is kept within 25..500 %, the rate within 1..250, and text that is no number reads as the
// lower limit. The manual is looked for where the install steps put it (beside the module, or
// in the data folder) and opens only as a regular PDF file (not a folder, not a link to another
// kind of file), in the desktop's viewer (the platform layer's document opener); otherwise a
// warning names the places it was looked for and nothing is started.
//
// The browser, the file opener and the message box are replaceable functions (services), so
// the page also runs without a desktop. Message thread only.

#include "kesh/gui/BoundButtons.h"
#include "kesh/gui/ComboBoxes.h"
#include "kesh/gui/Labels.h"
#include "kesh/gui/PluginComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kesh
{
class PluginEditor;

class LumiroSettingsPane : public juce::Component,
                           public PluginComponent,
                           public juce::Button::Listener,
                           public juce::ComboBox::Listener
{
public:
    struct Services
    {
        std::function<bool (const juce::URL&)> openUrl;
        std::function<bool (const juce::File&)> openFile;
        std::function<void (const juce::MessageBoxOptions&)> showMessage;
    };

    explicit LumiroSettingsPane (PluginEditor* editor);
    ~LumiroSettingsPane() override;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    /** The maker's home page; empty while there is none (its button is then left out). */
    static juce::String websiteAddress();
    /** The update check's address for this version; empty without a home page. */
    static juce::String updateCheckAddress();
    /** The manual: "<product> Manual.pdf" in the data folder (empty without one). */
    static juce::File manualFile();
    /** Where "view manual.." looks for the manual, in this order: beside the plug-in module (for
        a module inside a bundle, beside the bundle too), then in the data folder. */
    static juce::Array<juce::File> manualLocations();
    /** manualLocations for a module file and the manual's place in the data folder (either may
        be empty). */
    static juce::Array<juce::File> manualLocationsFor (const juce::File& module, const juce::File& inDataFolder);
    /** True when the file is a regular file whose name and, for a link, whose target end in ".pdf". */
    static bool isOpenableManual (const juce::File& file);

    Services services;
    juce::ValueTree settingsTree;
    std::unique_ptr<IconButtonVT> closeButton;
    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<LabelParagraphSplit> informationLabel;
    std::unique_ptr<juce::TextButton> updateButton, websiteButton, manualButton;
    std::unique_ptr<juce::ToggleButton> tooltipsToggle, cycleToggle;
    std::unique_ptr<juce::Label> scaleLabel;
    std::unique_ptr<ComboBoxLargeItems> scaleCombo;
    std::unique_ptr<juce::Label> rateLabel;
    std::unique_ptr<ComboBoxLargeItems> rateCombo;
    std::unique_ptr<juce::Label> schemeLabel;
    std::unique_ptr<ComboBoxLargeItems> schemeCombo;

private:
    PluginEditor* owner = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumiroSettingsPane)
};
} // namespace kesh
