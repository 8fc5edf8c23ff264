/*
 * Wraps an inner editor and sizes itself to the inner design size times a user scale. A changed
 * setting runs through scaleOfSetting and scaleChanged into setBounds, and resized() then derives
 * the inner editor's scale factor from the size the window really got, so a size forced by the
 * host takes the same path. One timer tick after construction applies the bounds once more. In
 * pinned hosts resized() also renews the resize limits.
 */
#include "kesh/gui/ScalablePluginEditor.h"

#include "kesh/core/Identifiers.h"
#include "kesh/core/PluginProcessor.h"
#include "platform/kesh_platform.h"

namespace kesh
{
namespace
{
bool hostNeedsPinnedSize (const ScalablePluginEditor::HostInfo& info)
{
    if (info.wrapper != juce::AudioProcessor::wrapperType_VST3)
        return false;
    const auto t = info.host.type;
    return t == juce::PluginHostType::MagixSamplitude || t == juce::PluginHostType::MagixSequoia
        || t == juce::PluginHostType::MergingPyramix;
}
} // namespace

ScalablePluginEditor::ScalablePluginEditor (PluginProcessor* processor, std::unique_ptr<juce::AudioProcessorEditor> inner,
                                            bool flag)
    : ScalablePluginEditor (processor, std::move (inner), flag, HostInfo())
{
}

ScalablePluginEditor::ScalablePluginEditor (PluginProcessor* processor, std::unique_ptr<juce::AudioProcessorEditor> inner,
                                            bool, const HostInfo& info)
    : juce::AudioProcessorEditor (processor), hostInfo (info), pinned (hostNeedsPinnedSize (info)),
      innerEditor (std::move (inner))
{
    jassert (innerEditor != nullptr);
    // The host may destroy its window before it removes this editor: the window system's errors
    // about our windows must not end the host.
    platform::guardWindowSystemErrors();
    // At least 1, because resized() divides by both sizes.
    innerWidth = juce::jmax (1, innerEditor->getWidth());
    innerHeight = juce::jmax (1, innerEditor->getHeight());

    settings.setTree (processor->getGlobalParams(), nullptr);
    settings.setPropertyCallbackAndNotify (ids::guiscale, [this] (const juce::var& v) { scaleChanged (v); });

    addAndMakeVisible (*innerEditor, -1);
    startTimer (100);

    if (pinned)
        setResizable (true, false);
}

ScalablePluginEditor::~ScalablePluginEditor()
{
    // The inner editor goes first, while this component is still whole; resized() finds a null
    // pointer from here on and returns.
    innerEditor.reset();
    settings.propertyCallbacks.clear();
    stopTimer();
}

float ScalablePluginEditor::scaleOfSetting (const juce::var& percent) noexcept
{
    double v = percent.isVoid() ? 0.0 : static_cast<double> (percent);
    if (v == 0.0)
        v = 100.0;
    const double s = v * 0.01;
    // NaN fails both tests: a settings file holding "nan" means 100 %, never a 0 x 0 window.
    if (! (s >= 0.25 && s <= 8.0))
        return 1.0f;
    return (float) s;
}

juce::Rectangle<int> ScalablePluginEditor::getScaledDesignBounds() const
{
    return { getX(), getY(), (int) ((float) innerWidth * scale + 0.5f), (int) ((float) innerHeight * scale + 0.5f) };
}

void ScalablePluginEditor::scaleChanged (const juce::var& value)
{
    const float s = scaleOfSetting (value);
    // scale starts at 0, which scaleOfSetting cannot return, so the first value that arrives
    // passes this test and sets the size.
    if (s == scale)
        return;
    scale = s;
    setBounds (getScaledDesignBounds());
}

void ScalablePluginEditor::timerCallback()
{
    stopTimer();
    setBounds (getScaledDesignBounds());
}

void ScalablePluginEditor::resized()
{
    if (innerEditor == nullptr || scale <= 0.0f)
        return;
    // A design of 800 x 600 in a 1000 x 600 window gives 1.25 across and 1.0 down; 1.25 fills the
    // width and the height runs over.
    const float s = juce::jmax ((float) getHeight() / (float) innerHeight, (float) getWidth() / (float) innerWidth);
    innerEditor->setScaleFactor (s);

    if (pinned)
    {
        const auto b = getScaledDesignBounds();
        setResizeLimits (b.getWidth(), b.getHeight(), b.getWidth(), b.getHeight());
        // JUCE turns resizing off when minimum and maximum are equal, so it has to be turned on
        // again after the limits are set.
        setResizable (true, false);
    }
}

int ScalablePluginEditor::getControlParameterIndex (juce::Component& component)
{
    return innerEditor != nullptr ? innerEditor->getControlParameterIndex (component) : -1;
}

void ScalablePluginEditor::replaceInnerEditor (std::unique_ptr<juce::AudioProcessorEditor> newInner)
{
    if (newInner == nullptr)
        return;
    if (innerEditor != nullptr)
        removeChildComponent (innerEditor.get());
    innerEditor = std::move (newInner);
    innerEditor->setVisible (true);
    addChildComponent (*innerEditor);
    resized();
}
} // namespace kesh
