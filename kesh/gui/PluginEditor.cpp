/*
 * Gives the plug-in window its state access, colours, tooltips, undo grouping and the lookup of
 * the parameter under the mouse. The constructor hooks the editor to the processor's tree under
 * the tree lock, then applies the stored settings by calling its own change handler; later changes
 * reach the same handler through the listeners. The rate setting drives the timer, whose ticks
 * decide when an undo step ends and then call timerUpdate(). All open editors share one
 * look-and-feel, created by the first and removed by the last.
 */
#include "kesh/gui/PluginEditor.h"

#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/core/PluginProcessor.h"
#include "kesh/gui/LookNFeel.h"
#include "kesh/core/StateValues.h"

namespace kesh
{
namespace
{
std::atomic<int> openEditorCount { 0 };
std::unique_ptr<LookNFeel> sharedLook; // message thread

constexpr int undoGroupingMs = 500;
} // namespace

void setControlParameterIndex (juce::Component& component, int index)
{
    // Read back by PluginEditor::getControlParameterIndex().
    component.getProperties().set (ids::parameterid, index);
}

LookNFeel* PluginEditor::getSharedLookAndFeel() noexcept { return sharedLook.get(); }
int PluginEditor::getNumOpenEditors() noexcept { return openEditorCount.load(); }

//==================================================================================================
PluginEditor::PluginEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p), pluginProcessor (p)
{
    // fetch_add returns the count before the addition, so 0 means this is the first open editor.
    if (openEditorCount.fetch_add (1) == 0)
    {
        sharedLook = std::make_unique<LookNFeel>();
        juce::Desktop::getInstance().setDefaultLookAndFeel (sharedLook.get());
        // Fonts resolved through the previous look must be looked up again.
        juce::Typeface::clearTypefaceCache();
        juce::MouseEvent::setDoubleClickTimeout (300);
    }

    {
        // Until "editorsopen" is counted, a host thread may be editing the tree under this lock.
        const juce::ScopedLock lock (pluginProcessor.getTreeLock());
        // A ValueTree is a handle to shared data, so edits through stateTree change the
        // processor's own tree.
        stateTree = pluginProcessor.getPluginData();
        stateTree.addListener (this);
        settingsTree = stateTree.getChildWithName (ids::globalparams);
        settingsTree.addListener (this);

        colorScheme = std::make_unique<ColorScheme> (getDataSubfolder ("ColorSchemes"));
        colorScheme->loadSchemeFile (settingsTree[ids::guicolorscheme].toString());

        changeEditorCount (+1);
    }

    // The listeners report only changes, so the stored values are applied by hand. The first call
    // is also what starts the timer.
    valueTreePropertyChanged (settingsTree, ids::guirate);
    valueTreePropertyChanged (settingsTree, ids::tooltips);
    // Needs the colour scheme loaded above; without one the colours would be transparent black.
    updateLookAndFeelColours();
    // The flag includes events of nested children, so the countdown can follow the wheel over
    // every control.
    addMouseListener (&wheelCountdown, true);
}

PluginEditor::~PluginEditor()
{
    removeMouseListener (&wheelCountdown);
    stopTimer();
    {
        // The listeners go before the count: once it reaches 0 a host thread may edit the tree.
        const juce::ScopedLock lock (pluginProcessor.getTreeLock());
        settingsTree.removeListener (this);
        stateTree.removeListener (this);
        changeEditorCount (-1);
    }

    if (openEditorCount.fetch_sub (1) == 1)
    {
        // The desktop must let go of the look before it is destroyed, or it would keep a dangling
        // pointer.
        juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
        sharedLook.reset();
        juce::Typeface::clearTypefaceCache();
    }
    tooltipWindow.reset();
}

void PluginEditor::changeEditorCount (int delta)
{
    auto params = stateTree.getChildWithName (ids::params);
    if (! params.isValid())
        return;
    const int count = toIntSaturated (params[ids::editorsopen]);
    // The count comes from the state tree and may hold any number: opening turns -3 into 1 and
    // leaves the largest int as it is, while closing at 0 stays at 0. It is written without an
    // undo manager, so undo cannot alter it.
    const int next = delta > 0 ? (count < 0 ? 1 : (count == std::numeric_limits<int>::max() ? count : count + 1))
                               : juce::jmax (0, count - 1);
    params.setProperty (ids::editorsopen, next, nullptr);
}

//==================================================================================================
juce::Colour PluginEditor::getColour (const juce::String& id, const juce::String& fallbackId) const
{
    return colorScheme != nullptr ? colorScheme->getColour (id, fallbackId) : juce::Colour (0x00000000);
}

juce::ValueTree PluginEditor::getStateChild (const juce::Identifier& type) const
{
    return stateTree.getChildWithName (type);
}

void PluginEditor::postGuiEvent (const juce::ValueTree& command)
{
    auto inbox = stateTree.getChildWithName (ids::guievents);
    // Pass a fresh tree for each event: a tree can have only one parent. Without an undo manager
    // the event does not become an undo step.
    if (inbox.isValid() && command.isValid())
        inbox.appendChild (command, nullptr);
}

void PluginEditor::presetNameClicked (juce::Component* clicked)
{
    if (presetManager != nullptr)
        presetManager->showPresetMenu (clicked, getStateChild (ids::params)[ids::progname].toString(), {});
}

int PluginEditor::getWrapperType() const
{
    return toIntSaturated (getStateChild (ids::params)[ids::wrappertype]);
}

juce::UndoManager* PluginEditor::getUndoManager() const noexcept
{
    return pluginProcessor.getUndoManager();
}

juce::String PluginEditor::getBuildInfoText() const
{
    juce::String text;
    switch (getWrapperType())
    {
        case 1: text << "vst "; break;
        case 2: text << "vst3 "; break;
        case 3: text << "au "; break;
        case 5: text << "aax "; break;
        default: text << " "; break;
    }
#if defined(__x86_64__) || defined(_M_X64)
    text << "x64 ";
#elif defined(__aarch64__) || defined(_M_ARM64)
    text << "arm64 ";
#endif
#if defined(__AVX512F__)
    // Names the instruction set the build was compiled for, not what the processor offers. The
    // widest comes first, because a build for a wider set defines the narrower macros too.
    text << "avx512 ";
#elif defined(__AVX2__)
    text << "avx2 ";
#elif defined(__AVX__)
    text << "avx ";
#endif
#if JUCE_WINDOWS
    text << "win ";
#elif JUCE_MAC
    text << "mac ";
#elif JUCE_LINUX
    text << "linux ";
#endif
    text << juce::Time::getCompilationDate().formatted ("%y%m%d ");
    return text.trimEnd();
}

//==================================================================================================
int PluginEditor::getControlParameterIndex (juce::Component& component)
{
    // Mouse buttons are masked out, as one may be down during the query. Alt held alone hides the
    // parameter; Alt together with another modifier does not.
    const auto keys = juce::ModifierKeys::currentModifiers.withoutMouseButtons();
    if (keys == juce::ModifierKeys (juce::ModifierKeys::altModifier))
        return -1;

    juce::Component* candidate = &component;
    if (auto* cover = dynamic_cast<DragDistributionContainer::Cover*> (&component))
    {
        // A cover lies over its sibling controls, so the control beneath it has to be found by
        // position.
        candidate = nullptr;
        if (auto* container = dynamic_cast<DragDistributionContainer*> (cover->getParentComponent()))
        {
            // Converts the mouse to the container's coordinates, which the children's bounds use:
            // a cover at (10, 20) with the mouse at (5, 5) inside it gives (15, 25).
            const auto position = cover->getMouseXYRelative() + cover->getPosition();
            for (auto* child : container->getChildren())
                if (child != cover && child->getBounds().contains (position))
                {
                    candidate = child;
                    break;
                }
        }
        if (candidate == nullptr)
            candidate = cover->getReferredComponent();
    }

    // Walking up lets an inner part of a control answer with the index set on the control itself.
    // Invisible components are passed over.
    for (auto* c = candidate; c != nullptr; c = c->getParentComponent())
        if (c->isVisible() && c->getProperties().contains (ids::parameterid))
            return toIntSaturated (c->getProperties()[ids::parameterid]);
    return -1;
}

void PluginEditor::timerCallback()
{
    const int period = getTimerInterval();
    undoCountdownMs -= period;
    // Stops once negative, which means that the wheel is idle.
    if (wheelCountdown.remainingMs >= 0.0)
        wheelCountdown.remainingMs -= period;

    // Closes the undo step only when the time is up and no button, wheel movement or gesture is
    // active, so a long drag stays one step. The countdown stays negative meanwhile, and the step
    // ends at the first idle tick. With a period of 16 ms, 500 runs out after 32 ticks, at -12.
    if (undoCountdownMs < 0 && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()
        && wheelCountdown.remainingMs < 0.0 && ! isGestureInProgress())
    {
        // An empty transaction is left open, so idle time adds no empty undo steps.
        if (auto* um = getUndoManager(); um != nullptr && um->getNumActionsInCurrentTransaction() > 0)
            um->beginNewTransaction();
        undoCountdownMs = undoGroupingMs;
    }
    timerUpdate();
}

void PluginEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A settings change arrives twice, through the listener on settingsTree and the one on its
    // parent stateTree, so these branches must bear repetition.
    if (tree == settingsTree)
    {
        if (property == ids::guirate)
        {
            float rate = (float) static_cast<double> (settingsTree[ids::guirate]);
            if (! (rate >= 1.0f)) // below 1, or not a number
                rate = 1.0f;
            rate = juce::jmin (rate, 250.0f);
            // Rates of 1 to 250 give periods of 1000 to 4 ms; 60 gives 16, as the fraction is cut
            // off. A missing setting reads as 0 and runs at 1.
            startTimer (juce::jmax (1, (int) (1000.0f / rate)));
        }
        else if (property == ids::tooltips)
        {
            const bool on = (bool) settingsTree[ids::tooltips];
            if (on && tooltipWindow == nullptr)
            {
                tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 1000);
                tooltipWindow->setOpaque (false);
            }
            else if (! on && tooltipWindow != nullptr)
                tooltipWindow.reset();
        }
    }
    else if (tree.getType() == ids::params && tree.getParent() == stateTree && property == ids::progname)
    {
        if (presetManager != nullptr)
            presetManager->setCurrentPresetName (tree[property].toString());
    }
}

void PluginEditor::updateLookAndFeelColours()
{
    namespace c = ColorSchemeIds;
    auto& look = getLookAndFeel();
    auto colour = [this] (const juce::Identifier& id) { return getColour (id.toString()); };
    look.setColour (juce::PopupMenu::highlightedBackgroundColourId, colour (c::selectionlist));
    // The alpha is set to 252 whatever the scheme holds, so the popup background is always very
    // slightly translucent.
    look.setColour (juce::PopupMenu::backgroundColourId, colour (c::popupbackground).withAlpha ((juce::uint8) 252));
    look.setColour (juce::PopupMenu::textColourId, colour (c::popuptext));
    look.setColour (juce::PopupMenu::highlightedTextColourId, colour (c::popuptext));
    look.setColour (juce::PopupMenu::headerTextColourId, colour (c::popuptext));
    look.setColour (LookNFeel::tooltipTextColourId, colour (c::tooltiptext));
    look.setColour (LookNFeel::tooltipBackgroundColourId, colour (c::tooltipbackground));
}
} // namespace kesh
