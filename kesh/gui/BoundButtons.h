#pragma once

// Buttons that follow a boolean property. kesh::IconButtonVT is an icon button whose icon area
// can be inset and shifted by fractions of a pixel; once attached, a click toggles it, the toggle
// state is written through the undo manager and a property change sets the toggle state without
// writing back. kesh::GearButton draws the seven-tooth gear itself, turned by an animation phase
// that the owner advances. kesh::TextButtonVT links a text button to a property through plain
// members.
//
// Message thread only.

#include "kesh/core/DataTree.h"
#include "kesh/gui/PluginComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kesh
{
class IconButtonVT : public juce::DrawableButton, public PluginComponent, public juce::Button::Listener
{
public:
    IconButtonVT();
    explicit IconButtonVT (const juce::String& name);
    ~IconButtonVT() override;

    /** Binds the button: clicking toggles it, and button and property follow each other. */
    void attachToProperty (const juce::ValueTree& tree, const juce::Identifier& propertyId, juce::UndoManager* undoManager);
    /** The extra inset of the icon area; lays the button out again and repaints. */
    void setIconIndent (float indent);

    juce::Rectangle<float> getImageBounds() const override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    void buttonClicked (juce::Button*) override {}
    void buttonStateChanged (juce::Button* button) override;

    float iconIndent = 0.0f;
    float iconOffsetX = 0.0f;
    float iconOffsetY = 0.0f;
    DataTree data;
    juce::Identifier propertyId;

protected:
    void paintBackground (juce::Graphics& g, bool highlighted, bool down);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButtonVT)
};

class GearButton : public IconButtonVT
{
public:
    explicit GearButton (const juce::String& name);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    /** The gear's turn at a phase: phase^2.44 of one tooth (2 pi / 7). */
    static float angleOfPhase (float phase) noexcept;

    juce::Path gearPath;
    float phase = 0.0f;
    double lastTime = 0.0;
};

class TextButtonVT : public juce::TextButton, public PluginComponent, public juce::Button::Listener
{
public:
    explicit TextButtonVT (const juce::String& name);
    ~TextButtonVT() override;

    void buttonClicked (juce::Button*) override {}
    void buttonStateChanged (juce::Button* button) override;
    void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& property) override;

    juce::UndoManager* undoManager = nullptr;
    juce::ValueTree tree;
    juce::Identifier propertyId;
};
} // namespace kesh
