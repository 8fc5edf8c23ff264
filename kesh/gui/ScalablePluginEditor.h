#pragma once

// The editor the host receives: it owns the product editor as its only child and shows it at the
// user's GUI scale ("guiscale" of "globalparams", percent). The wrapper's size is the inner
// editor's design size times the scale; the inner editor keeps laying itself out at its design
// size and is drawn through juce::AudioProcessorEditor::setScaleFactor. When the host resizes the
// window, the inner editor is scaled by the larger of the two ratios, so it covers the window.
//
// A "guiscale" outside 25 %..800 %, 0, missing or not a number means 100 %.
//
// Some hosts of the VST3 form (Samplitude, Sequoia, Pyramix) size the window wrongly unless it
// is resizable; there the wrapper pins the resize limits to exactly the scaled design size.
//
// Message thread only.

#include "kesh/core/DataTree.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kesh
{
class PluginProcessor;

class ScalablePluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    /** Who runs the plug-in: the host and the plug-in format the module was loaded as. */
    struct HostInfo
    {
        juce::PluginHostType host;
        juce::AudioProcessor::WrapperType wrapper = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    };

    /** Takes over the inner editor; its current size becomes the design size. The flag is
        accepted for callers that pass one and not used. */
    ScalablePluginEditor (PluginProcessor* processor, std::unique_ptr<juce::AudioProcessorEditor> inner, bool = false);
    /** The same for a given host (tests, or a host known otherwise). */
    ScalablePluginEditor (PluginProcessor* processor, std::unique_ptr<juce::AudioProcessorEditor> inner, bool,
                          const HostInfo& hostInfo);
    ~ScalablePluginEditor() override;

    void resized() override;
    int getControlParameterIndex (juce::Component& component) override;

    /** Replaces the inner editor (same design size): the old one is deleted, the new one shown
        at the current scale. */
    void replaceInnerEditor (std::unique_ptr<juce::AudioProcessorEditor> newInner);

    juce::AudioProcessorEditor* getInnerEditor() const noexcept { return innerEditor.get(); }
    float getScale() const noexcept { return scale; }
    int getInnerWidth() const noexcept { return innerWidth; }
    int getInnerHeight() const noexcept { return innerHeight; }
    /** The wrapper's size at the current scale. */
    juce::Rectangle<int> getScaledDesignBounds() const;
    /** True in the hosts and format whose window the wrapper pins. */
    bool pinsResizeLimits() const noexcept { return pinned; }

    /** The scale a "guiscale" value asks for: percent / 100, 1 when 0, missing, not a number
        or outside 0.25..8. */
    static float scaleOfSetting (const juce::var& percent) noexcept;

private:
    void timerCallback() override;
    void scaleChanged (const juce::var& value);

    HostInfo hostInfo;
    bool pinned = false;
    DataTree settings;
    std::unique_ptr<juce::AudioProcessorEditor> innerEditor;
    int innerWidth = 0, innerHeight = 0;
    float scale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScalablePluginEditor)
};
} // namespace kesh
