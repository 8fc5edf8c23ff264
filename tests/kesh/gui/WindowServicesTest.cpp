// The scaling wrapper (GUI scale from "guiscale", the inner scale after host resizes, the
// deferred resize, the pinned size in the three VST3 hosts, parameter indices) and the radio
// groups bound to an integer property.
#include "kesh/gui/RadioButtonsEnumHelperVT.h"
#include "kesh/gui/ScalablePluginEditor.h"

#include "GuiTestSupport.h"
#include "kesh/core/Identifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace
{
namespace ids = kesh::ids;

/** A wrapper around a 400 x 300 test editor, held and closed as a host does. */
struct Wrapped
{
    explicit Wrapped (LumiroAudioProcessor& p, kesh::ScalablePluginEditor::HostInfo host = plainHost()) : processor (p)
    {
        auto inner = std::make_unique<guitest::TestEditor> (p);
        // Only a view of the editor: the wrapper owns it from the next line on. A test that
        // replaces the inner editor must set this pointer anew.
        innerEditor = inner.get();
        wrapper = std::make_unique<kesh::ScalablePluginEditor> (&p, std::move (inner), false, host);
    }
    ~Wrapped()
    {
        // The processor must hear of the deletion while the editor still exists, so this comes
        // before the reset.
        processor.editorBeingDeleted (wrapper.get());
        wrapper.reset();
    }
    static kesh::ScalablePluginEditor::HostInfo plainHost()
    {
        // Host and format are set explicitly, so the tests do not depend on the program they run
        // in. This pair is one that does not pin the size.
        kesh::ScalablePluginEditor::HostInfo h;
        h.host.type = juce::PluginHostType::Reaper;
        h.wrapper = juce::AudioProcessor::wrapperType_VST3;
        return h;
    }
    // Reads the horizontal factor of the transform that the wrapper puts on the inner editor.
    float innerScale() const { return innerEditor->getTransform().mat00; }

    LumiroAudioProcessor& processor;
    guitest::TestEditor* innerEditor = nullptr;
    std::unique_ptr<kesh::ScalablePluginEditor> wrapper;
};
} // namespace

TEST (ScalablePluginEditor, GuiScaleSettingGivesTheWindowSize)
{
    auto p = guitest::makeProcessor();
    auto& settings = p->getGlobalParams();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        juce::var percent;
        // Sizes are rounded: 33.3 % of 400 x 300 is 133.2 x 99.9, giving 133 x 100. Values out of
        // range or not finite fall back to 100 % and are not clamped, so 801 gives 400 x 300 while
        // 800 still gives 3200 x 2400.
        int width, height;
    } cases[] = {
        { 125, 500, 375 },   { 110, 440, 330 },     { 33.3, 133, 100 }, { 0, 400, 300 },
        { {}, 400, 300 },    { 20, 400, 300 },      { 801, 400, 300 },  { 800, 3200, 2400 },
        { nan, 400, 300 },   { "nan", 400, 300 },   { "inf", 400, 300 }, { -125, 400, 300 },
        { 1e300, 400, 300 }, { "abc", 400, 300 },
    };
    for (const auto& c : cases)
    {
        // A void value stands for a missing setting, so the property is removed. The settings
        // outlive each round, and the value of the previous one would otherwise remain.
        if (c.percent.isVoid())
            settings.removeProperty (ids::guiscale, nullptr);
        else
            settings.setProperty (ids::guiscale, c.percent, nullptr);
        Wrapped w (*p);
        EXPECT_EQ (w.wrapper->getWidth(), c.width) << c.percent.toString();
        EXPECT_EQ (w.wrapper->getHeight(), c.height) << c.percent.toString();
        // The larger of the two ratios counts. For 133 x 100 they are 0.3325 and 0.3333, so
        // rounding the window size shows in the scale.
        EXPECT_FLOAT_EQ (w.innerScale(), std::max ((float) c.width / 400.0f, (float) c.height / 300.0f)) << c.percent.toString();
        EXPECT_EQ (w.innerEditor->getWidth(), 400); // the inner editor keeps its design size
        EXPECT_EQ (w.innerEditor->getParentComponent(), w.wrapper.get());
    }
}

TEST (ScalablePluginEditor, FollowsChangesHostResizesAndTheDeferredResize)
{
    auto p = guitest::makeProcessor();
    auto& settings = p->getGlobalParams();
    settings.setProperty (ids::guiscale, 125, nullptr);
    Wrapped w (*p);
    auto& wrapper = *w.wrapper;

    // The size is set once more 100 ms after opening, whatever the host did in between.
    wrapper.setSize (700, 100);
    // The width returns to 500 without any change to the setting, so only the deferred resize can
    // have done it.
    EXPECT_TRUE (guitest::pumpUntil ([&] { return wrapper.getWidth() == 500; }, 3000));
    EXPECT_EQ (wrapper.getHeight(), 375);
    wrapper.setSize (700, 100);
    // Waits well beyond the 100 ms of the deferred resize, so a second run would be noticed.
    guitest::pump (250);
    EXPECT_EQ (wrapper.getWidth(), 700) << "the deferred resize runs once";

    // A host resize scales the inner editor by the larger ratio; the stored scale stays.
    wrapper.setSize (600, 360); // 1.5 x width, 1.2 x height
    EXPECT_FLOAT_EQ (w.innerScale(), 1.5f);
    EXPECT_FLOAT_EQ (wrapper.getScale(), 1.25f);

    // The same scale again resizes nothing; another one resizes at once (NaN means 100 %).
    settings.setProperty (ids::guiscale, 125.0000001, nullptr);
    EXPECT_EQ (wrapper.getBounds().getWidth(), 600);
    settings.setProperty (ids::guiscale, 200, nullptr);
    // There is no pumping after the change, so the resize has to happen within setProperty.
    EXPECT_EQ (wrapper.getWidth(), 800);
    EXPECT_EQ (wrapper.getHeight(), 600);
    EXPECT_FLOAT_EQ (w.innerScale(), 2.0f);
    settings.setProperty (ids::guiscale, std::numeric_limits<double>::quiet_NaN(), nullptr);
    EXPECT_EQ (wrapper.getWidth(), 400);
    EXPECT_EQ (wrapper.getHeight(), 300);
}

TEST (ScalablePluginEditor, PinsTheSizeOnlyInTheThreeVst3Hosts)
{
    auto p = guitest::makeProcessor();
    p->getGlobalParams().setProperty (ids::guiscale, 150, nullptr);
    using H = juce::PluginHostType;
    struct Case
    {
        H::HostType host;
        juce::AudioProcessor::WrapperType format;
        bool pinned;
    } cases[] = {
        { H::MagixSamplitude, juce::AudioProcessor::wrapperType_VST3, true },
        { H::MagixSequoia, juce::AudioProcessor::wrapperType_VST3, true },
        { H::MergingPyramix, juce::AudioProcessor::wrapperType_VST3, true },
        { H::MagixSamplitude, juce::AudioProcessor::wrapperType_VST, false },
        { H::Reaper, juce::AudioProcessor::wrapperType_VST3, false },
        { H::UnknownHost, juce::AudioProcessor::wrapperType_Standalone, false },
    };
    for (const auto& c : cases)
    {
        kesh::ScalablePluginEditor::HostInfo info;
        info.host.type = c.host;
        info.wrapper = c.format;
        Wrapped w (*p, info);
        auto& wrapper = *w.wrapper;
        // The pinned limits must keep to the size from the setting, 150 % of 400 x 300 = 600 x
        // 450, and not take over this one.
        wrapper.setSize (700, 500); // a host resize
        EXPECT_EQ (wrapper.pinsResizeLimits(), c.pinned);
        EXPECT_EQ (wrapper.isResizable(), c.pinned);
        auto* limits = wrapper.getConstrainer();
        ASSERT_NE (limits, nullptr);
        if (c.pinned)
        {
            EXPECT_EQ (limits->getMinimumWidth(), 600);
            EXPECT_EQ (limits->getMaximumWidth(), 600);
            EXPECT_EQ (limits->getMinimumHeight(), 450);
            EXPECT_EQ (limits->getMaximumHeight(), 450);
        }
        else
            EXPECT_GT (limits->getMaximumWidth(), 10000);
    }
}

TEST (ScalablePluginEditor, ForwardsParameterIndicesAndSwapsTheInnerEditor)
{
    auto p = guitest::makeProcessor();
    p->getGlobalParams().setProperty (ids::guiscale, 100, nullptr);
    Wrapped w (*p);
    kesh::setControlParameterIndex (w.innerEditor->panel, 7);
    // The index was set on the panel but is asked for the slider, so the lookup goes beyond the
    // component it is given. The value label has none to find and gives -1.
    EXPECT_EQ (w.wrapper->getControlParameterIndex (w.innerEditor->slider), 7);
    EXPECT_EQ (w.wrapper->getControlParameterIndex (w.innerEditor->valueLabel), -1);

    // A rebuilt inner editor takes the old one's place at the current scale.
    auto replacement = std::make_unique<guitest::TestEditor> (*p);
    auto* second = replacement.get();
    // Twice the design size while the setting stays at 100 %, so the scale of 2 checked below can
    // only come from the window's present size.
    w.wrapper->setSize (800, 600);
    w.wrapper->replaceInnerEditor (std::move (replacement));
    // The earlier pointer refers to the editor that was just replaced, so it is set to the new one
    // before innerScale reads it.
    w.innerEditor = second;
    EXPECT_EQ (w.wrapper->getInnerEditor(), second);
    // A single child means that the old editor was taken out and not merely covered.
    EXPECT_EQ (w.wrapper->getNumChildComponents(), 1);
    EXPECT_TRUE (second->isVisible());
    EXPECT_FLOAT_EQ (w.innerScale(), 2.0f);
}

//==================================================================================================
TEST (RadioButtonsEnumHelperVT, ButtonsFollowThePropertyAndClicksWriteWithUndo)
{
    auto p = guitest::makeProcessor();
    guitest::EditorWindow window (*p, true);
    auto& editor = *window;
    auto& params = p->getParams();
    auto* um = p->getUndoManager();
    params.setProperty ("enveditmode", 7, nullptr); // matches no button

    juce::TextButton a ("a"), b ("b"), c ("c");
    kesh::RadioButtonsEnumHelperVT group;
    int x = 10;
    for (auto* button : { &a, &b, &c })
    {
        // The colour is set before the buttons join the group; after the undo below, this same
        // colour is expected back.
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::darkblue);
        editor.addAndMakeVisible (button);
        button->setBounds (x, 220, 40, 20);
        x += 50;
    }
    // The values are given per button and need not be consecutive: the third button stands for 4,
    // not 2.
    group.addButton (&a, 0);
    group.addButton (&b, 1);
    group.addButton (&c, 4);
    // Attaching reads the property at once. Its value 7 belongs to none of the buttons, so all of
    // them are off.
    group.attachToProperty (params, "enveditmode", um);
    for (auto* button : { &a, &b, &c })
        EXPECT_FALSE (button->getToggleState());

    // Starts a fresh transaction, so the count below covers this click alone.
    um->beginNewTransaction();
    guitest::click (c, { 20, 10 });
    EXPECT_EQ ((int) params["enveditmode"], 4);
    EXPECT_TRUE (c.getToggleState());
    EXPECT_FALSE (a.getToggleState());
    EXPECT_EQ (um->getNumActionsInCurrentTransaction(), 1);
    guitest::click (c, { 20, 10 }); // already on: nothing recorded
    EXPECT_EQ (um->getNumActionsInCurrentTransaction(), 1);

    // A separate transaction keeps this click apart from the one on c, so the undo below goes back
    // to 4 and not to 7.
    um->beginNewTransaction();
    guitest::click (a, { 20, 10 });
    EXPECT_EQ ((int) params["enveditmode"], 0);
    EXPECT_TRUE (a.getToggleState());

    // The owner's changes in between are undone at the next refresh.
    b.setVisible (false);
    b.setEnabled (false);
    b.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    // The undo changes the property, and that triggers the refresh: it moves the toggle back to c
    // and also restores b, whose own state played no part in the change.
    EXPECT_TRUE (um->undo());
    EXPECT_EQ ((int) params["enveditmode"], 4);
    EXPECT_TRUE (c.getToggleState());
    EXPECT_FALSE (a.getToggleState());
    EXPECT_TRUE (b.isVisible());
    EXPECT_TRUE (b.isEnabled());
    EXPECT_EQ (b.findColour (juce::TextButton::buttonColourId), juce::Colours::darkblue);

    // A missing property reads 0; a foreign button does nothing.
    params.removeProperty ("enveditmode", nullptr);
    // The button with value 0 goes on as soon as the property is removed, although nothing was
    // written to it.
    EXPECT_TRUE (a.getToggleState());
    juce::TextButton foreign ("foreign");
    group.buttonClicked (&foreign);
    // A click that was wrongly accepted would have created the property again, so its absence
    // shows that nothing was written.
    EXPECT_FALSE (params.hasProperty ("enveditmode"));
}
