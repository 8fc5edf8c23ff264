#pragma once

// The framework's editor base: every product editor derives from kesh::PluginEditor. It joins the
// editor to its kesh::PluginProcessor (it listens to the plug-in data tree and its "globalparams"
// child), owns the editor's colour scheme and the preset manager, counts open editors (per
// processor in params "editorsopen", per process for the one shared kesh::LookNFeel), runs the
// editor timer that closes undo transactions, follows the redraw-rate, tooltip and preset-name
// settings, and tells the host which host parameter the control under the mouse stands for.
//
// Threads: message thread only. The editor registers with the tree and counts itself while
// holding the processor's tree lock, so a host thread inside a state call never meets a half-open
// editor; once "editorsopen" is above 0 the processor hands state calls to the message thread.
//
// Undo grouping: the timer begins a new undo transaction once 500 ms have passed since the last
// boundary, no mouse button is held, no wheel moved within 250 ms and the product reports no
// gesture in progress; an empty transaction is never begun.

#include "kesh/gui/ColorScheme.h"
#include "kesh/gui/PresetGUIManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace kesh
{
class LookNFeel;
class PluginProcessor;

/** Stores the host-parameter index a control stands for (component property "parameterid"). */
void setControlParameterIndex (juce::Component& component, int index);

//==================================================================================================
/** A container whose children share the drag of a cover laid over them; for the host-parameter
    mapping the cover stands for the child under the mouse. */
class DragDistributionContainer : public juce::Component
{
public:
    /** The overlay: it refers (weakly) to the component it stands for when no child is under the
        mouse. */
    class Cover : public juce::Component
    {
    public:
        void setReferredComponent (juce::Component* c) { referred = c; }
        juce::Component* getReferredComponent() const { return referred.getComponent(); }

    private:
        juce::Component::SafePointer<juce::Component> referred;
    };
};

//==================================================================================================
class PluginEditor : public juce::AudioProcessorEditor,
                     public juce::Timer,
                     public juce::ValueTree::Listener
{
public:
    /** Counts the milliseconds left of the 250 ms that follow a wheel movement anywhere in the
        editor (it listens to every nested child). */
    class MouseWheelCountdown : public juce::MouseListener
    {
    public:
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { remainingMs = 250.0; }
        double remainingMs = 0.0;
    };

    explicit PluginEditor (PluginProcessor& processor);
    ~PluginEditor() override;

    /** The scheme's colour (transparent black without a scheme). */
    juce::Colour getColour (const juce::String& id, const juce::String& fallbackId = {}) const;
    /** The state tree's child of that type (invalid when absent). */
    juce::ValueTree getStateChild (const juce::Identifier& type) const;
    /** Appends a command tree to "guievents" (without undo); the processor handles and removes it. */
    void postGuiEvent (const juce::ValueTree& command);
    /** The preset bar's name was clicked: the preset manager shows its menu there. */
    void presetNameClicked (juce::Component* clicked);
    /** params "wrappertype": 1 VST2, 2 VST3, 3 AU, 5 AAX, 0 when missing. */
    int getWrapperType() const;
    /** Format, architecture, instruction set, operating system and build date, blank-separated. */
    juce::String getBuildInfoText() const;

    int getControlParameterIndex (juce::Component& component) override;
    void timerCallback() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    // Hooks for product editors.
    virtual void hideGlobalSettings() {}
    virtual void presetMenuExtraAction() {}
    /** Called at the end of every editor-timer tick. */
    virtual void timerUpdate() {}
    /** While true, undo transactions stay open. */
    virtual bool isGestureInProgress() { return false; }

    PluginProcessor& getPluginProcessor() const noexcept { return pluginProcessor; }
    ColorScheme* getColorScheme() const noexcept { return colorScheme.get(); }
    juce::UndoManager* getUndoManager() const noexcept;
    juce::ValueTree getStateTree() const { return stateTree; }
    juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }

    /** The look shared by all open editors of the process (null while none is open). */
    static LookNFeel* getSharedLookAndFeel() noexcept;
    /** Open editors in the process. */
    static int getNumOpenEditors() noexcept;

    /** Writes the scheme's popup-menu and tooltip colours into the look the editor uses. */
    void updateLookAndFeelColours();

protected:
    std::unique_ptr<PresetGUIManager> presetManager;
    std::unique_ptr<ColorScheme> colorScheme;
    juce::ValueTree stateTree;
    juce::ValueTree settingsTree;
    int undoCountdownMs = 500;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    MouseWheelCountdown wheelCountdown;

private:
    void changeEditorCount (int delta);

    PluginProcessor& pluginProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
} // namespace kesh
