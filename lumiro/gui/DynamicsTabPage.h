#pragma once

// The "dynamics" tab: the tail reset by hand or on transients, the input meter with its draggable
// threshold, the lookahead, and the ducking with its amount, release and meter. The reset button
// blinks when the tail is reset; the meters fall back at the redraw rate.

#include "lumiro/gui/TabPage.h"

#include "kesh/gui/DragLabel.h"
#include "kesh/gui/Meter.h"

namespace kesh
{
class DynamicsTabPage : public TabPage
{
public:
    explicit DynamicsTabPage (LumiroGUI& editor);

    void resized() override;
    void registerCallbacks() override;
    /** The editor's tick (now in seconds): the meters' decay and the reset button's blink. */
    void timerUpdate (double now);

    std::unique_ptr<juce::Label> transientsHeading;
    std::unique_ptr<IconButtonVT> transientEnableButton;
    std::unique_ptr<juce::TextButton> resetTailButton;
    std::unique_ptr<juce::Label> duckingHeading;
    std::unique_ptr<LabelColoredUnderlay> duckingAmountLabel;
    std::unique_ptr<kxKnob2> duckingAmountKnob;
    std::unique_ptr<LabelColoredUnderlay> duckingReleaseLabel;
    std::unique_ptr<kxKnob2> duckingReleaseKnob;
    std::unique_ptr<LabelColoredUnderlay> thresholdLabel;
    std::unique_ptr<DragLabelVT> thresholdDragLabel;
    std::unique_ptr<LabelColoredUnderlay> lookaheadLabel;
    std::unique_ptr<DragLabelVT> lookaheadDragLabel;
    std::unique_ptr<MeterVT> duckingMeter;
    std::unique_ptr<IconButtonVT> duckingEnableButton;
    std::unique_ptr<MeterSliderVT> inputMeter;
    /** When the tail was last reset (ms of the editor's clock); negative: never. */
    double tailResetTime = -1.0;
};
} // namespace kesh
