#pragma once

// A tab of the product editor's tab strip: a text button that fills its area when selected and is
// drawn inset on its unconnected sides otherwise, so that the selected tab joins the page above it.

#include <juce_gui_basics/juce_gui_basics.h>

namespace kesh
{
class LumiroTabButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    void paint (juce::Graphics& g) override;

    /** Sides that are inset while the tab is not selected. */
    bool leftSide = true, topSide = true, rightSide = true, bottomSide = true;
};
} // namespace kesh
