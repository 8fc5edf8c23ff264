#pragma once

// The "freqs" tab: the low and high cut filters with their pole counts and the two parametric
// equalisers with their switches. A switched-off equaliser's knobs are disabled and its envelopes
// hidden in the display.

#include "lumiro/gui/TabPage.h"

namespace kesh
{
class FreqsTabPage : public TabPage
{
public:
    explicit FreqsTabPage (LumiroGUI& editor);

    void resized() override;
    void registerCallbacks() override;
    /** The cut slopes and the equaliser switches announce themselves again. */
    void tabShown() override;

    /** Band 0 (A) or 1 (B) switched. */
    void peqSwitchChanged (int band, bool enabled);

    std::unique_ptr<IconButtonVT> peqAEnableButton, peqBEnableButton;
};
} // namespace kesh
