#pragma once

// The preset bar: the current preset's name ("progname" of "params", elided at the left so the
// end of a long path stays visible), which opens the preset menu on a click and renames the
// preset on a double-click (one undo step; the file keeps its name), the previous and next
// buttons that step through the presets of the current folder (or of the whole tree when
// "cycleallpresets" is set) with wrap-around, and the description button ("i") whose call-out
// edits "presetdesc" with undo.
//
// The name from "progname" comes from projects and preset files: it is looked up inside the
// presets folder only ("/" and "\" both separate, each segment matched ignoring letter case);
// a name that leads nowhere there makes the step buttons do nothing.
//
// Message thread only.

#include "kesh/core/ProductInfo.h"
#include "kesh/gui/BoundButtons.h"
#include "kesh/gui/Labels.h"
#include "kesh/gui/PluginComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kesh
{
class PluginEditor;
class PresetGUIManager;

/** The description editor shown in the call-out: every edit writes "presetdesc" through the
    undo manager. */
class PresetInfoEditor : public juce::Component, public juce::TextEditor::Listener
{
public:
    PresetInfoEditor (juce::ValueTree params, juce::UndoManager* undoManager);
    ~PresetInfoEditor() override;

    void setColours (juce::Colour background, juce::Colour text, juce::Colour highlight);
    void paint (juce::Graphics& g) override;
    void resized() override;
    void textEditorTextChanged (juce::TextEditor&) override;

    juce::ValueTree params;
    juce::UndoManager* undoManager = nullptr;
    juce::TextEditor editor { "preset info editor" };
};

class PresetSection : public juce::Component, public PluginComponent
{
public:
    /** The bar of the editor; with none, of the first editor among its parents once it has one. */
    explicit PresetSection (PluginEditor* editor);
    ~PresetSection() override;

    void parentHierarchyChanged() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    void showDescriptionEditor (juce::Component* anchor);
    /** Loads the next (or previous) preset file of the step list; false when nothing was loaded. */
    bool stepPreset (bool next);
    /** The files the step buttons go through, in menu order, and the current one's index (-1
        when it is not among them). */
    juce::Array<juce::File> getStepList (int& currentIndex) const;

    PluginEditor* editor = nullptr;
    /** Loads go through it when set (it shows the processor's errors). */
    PresetGUIManager* presetManager = nullptr;
    juce::File presetsFolder;
    juce::String extension { getProductInfo().presetExtension };
    juce::ValueTree params;
    std::unique_ptr<IconButtonVT> nextButton;
    std::unique_ptr<juce::TextButton> descriptionButton;
    std::unique_ptr<juce::Label> infoLabel;
    std::unique_ptr<LabelLeftEllipses> nameLabel;
    std::unique_ptr<IconButtonVT> prevButton;

private:
    void attachToEditor (PluginEditor& e);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSection)
};
} // namespace kesh
