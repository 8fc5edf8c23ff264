/*
 * Builds the page for tail resets, ducking and input level, and keeps it in step with the
 * parameter tree. The constructor creates and binds the controls, resized places them,
 * registerCallbacks turns property changes into meter levels and enabled states, and timerUpdate
 * runs meter decay and the reset button's fade. The callbacks and the timer share tailResetTime,
 * the moment of the latest reset in milliseconds. Both use the controls without null checks, so
 * they depend on the finished constructor.
 */
#include "lumiro/gui/DynamicsTabPage.h"

#include "kesh/core/Identifiers.h"
#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/params/ReverbIds.h"
#include "lumiro/params/ReverbRanges.h"

#include <cmath>

namespace kesh
{
namespace
{
// Duration of the reset button's fade from the selection colour back to its normal background.
constexpr double blinkMs = 172.0;

/** 20 log10 (x) for x > 0. */
float decibels (float x) { return 6.0205999f * std::log2 (x); }
} // namespace

DynamicsTabPage::DynamicsTabPage (LumiroGUI& editor) : TabPage (editor, LumiroGUI::dynamicsTab)
{
    auto* um = gui.getUndoManager();
    // A juce::ValueTree copy refers to the same underlying data, so controls bound through params
    // work on the shared state rather than on a snapshot.
    const auto params = gui.paramsData.getTree();

    make.heading (transientsHeading, "transients", true, true);
    make.powerToggle (transientEnableButton, params, ReverbIds::transienttailreset,
                      "Enable transient detection and trigger tail reset on transients.", "transient detection on/off");
    // Controls for the same parameter carry the same index: the threshold label, its drag label
    // and the input meter all use 26.
    setControlParameterIndex (*transientEnableButton, 27);
    make.radioTextButton (resetTailButton, "reset\ntail", false,
                          "Pushing this button clears/resets the reverb tail.\nTransient detection can automatically trigger the "
                          "resets.\nThe button is also controllable using DAW automation.");
    resetTailButton->setButtonText ("reset\ntail");
    resetTailButton->setColour (juce::TextButton::buttonOnColourId, gui.getColour ("backgroundtopmost"));
    // JUCE also calls this when the mouse enters or leaves the button, so the handler compares
    // before it writes. Moving from normal to over leaves down false and stores nothing; a press
    // stores true and the release stores false.
    resetTailButton->onStateChange = [this] {
        const bool down = resetTailButton->getState() == juce::Button::buttonDown;
        // A missing property reads as false, the same as a button that is not pressed. The
        // hasProperty test makes sure that the first state change writes an explicit value even
        // then.
        if (static_cast<bool> (gui.paramsData.getTree()[ReverbIds::usertailreset]) != down
            || ! gui.paramsData.getTree().hasProperty (ReverbIds::usertailreset))
            gui.paramsData[ReverbIds::usertailreset] = down;
    };
    setControlParameterIndex (*resetTailButton, 25);

    make.heading (duckingHeading, "ducking", true, false);
    setControlParameterIndex (*duckingHeading, 28);
    const juce::String amountTip ("The strength of the ducking applied. The wet signal gets attenuated by (peak - threshold) * "
                                  "amount dB.");
    make.label (duckingAmountLabel, "amount", amountTip);
    make.valueKnob (duckingAmountKnob, "ducking amount", params, ReverbIds::duckingamount, pr::duckingAmount, amountTip, um);
    const juce::String releaseTip ("The time duration it takes the reduction amount to fall back to 0 dB.");
    make.label (duckingReleaseLabel, "release", releaseTip);
    make.valueKnob (duckingReleaseKnob, "ducking release", params, ReverbIds::duckingreleasetime, pr::duckingRelease,
                    releaseTip, um);
    for (auto* c : std::initializer_list<juce::Component*> { duckingAmountLabel.get(), duckingAmountKnob.get() })
        setControlParameterIndex (*c, 29);
    for (auto* c : std::initializer_list<juce::Component*> { duckingReleaseLabel.get(), duckingReleaseKnob.get() })
        setControlParameterIndex (*c, 30);

    // Counterpart of the makers for DragLabelVT: a hidden child bound to its property with range
    // and undo. It captures the constructor's locals by reference, so it must not be kept beyond
    // this constructor.
    const auto dragLabel = [&] (std::unique_ptr<DragLabelVT>& member, const char* name, const juce::Identifier& property,
                                const ParameterRange& range, const juce::String& tip, const juce::String& title, int slot) {
        member = std::make_unique<DragLabelVT> (name);
        addChildComponent (*member);
        member->attachWithParamRange (params, property, &range, {}, um, {});
        member->setTooltip (tip);
        describe (*member, title, tip);
        setControlParameterIndex (*member, slot);
    };
    const juce::String thresholdTip ("The input signal dynamics detection threshold (also adjustable on the input meter).");
    make.label (thresholdLabel, "threshold", thresholdTip);
    dragLabel (thresholdDragLabel, "threshold slider", ReverbIds::inputthreshold, pr::inputThreshold, thresholdTip, "threshold", 26);
    const juce::String lookaheadTip ("How much to look into the future when detecting the dynamics level. Using this leads to "
                                     "overall plugin latency.");
    make.label (lookaheadLabel, "lookahead", lookaheadTip);
    dragLabel (lookaheadDragLabel, "lookahead slider", ids::lookahead, pr::lookahead, lookaheadTip, "lookahead", 31);
    setControlParameterIndex (*thresholdLabel, 26);
    setControlParameterIndex (*lookaheadLabel, 31);

    // Shared look of both meters. The last argument equals the bottom of the scale in both uses: 0
    // for the ducking meter, which runs from 40 to 0, and -60 for the input meter, which runs from
    // 10 to -60.
    const auto setUpMeter = [this] (Meter& m, float top, float bottom, float rest) {
        m.setHorizontal();
        m.setRange (top, bottom, 60.0f, rest);
        m.labelWidth = 10.0f;
        m.setLabelText ("dB");
        m.setBackgroundColours (gui.getColour ("dispbackground"), gui.getColour ("dispruler"));
        m.barColour = gui.getColour ("dispsignal");
    };
    duckingMeter = std::make_unique<MeterVT>();
    addChildComponent (*duckingMeter);
    setUpMeter (*duckingMeter, 40.0f, 0.0f, 0.0f);
    // Only the first entry spells out std::pair; the list's element type is deduced from it.
    for (auto [v, t] : { std::pair { 6.0f, "6" }, { 12.0f, "12" }, { 24.0f, "24" } })
        duckingMeter->addScaleMark (v, t, 8.0f);
    const juce::String duckingMeterTip ("The amount of level reduction applied to the wet signalby ducking.");
    duckingMeter->setTooltip (duckingMeterTip);
    describe (*duckingMeter, "ducking meter", duckingMeterTip);

    // Added after the ducking heading and therefore in front of it, which matters because resized
    // lets the two overlap by 3 pixels and the button should get the clicks there.
    make.powerToggle (duckingEnableButton, params, ReverbIds::duckingenabled,
                      "Enable ducking(=attenuation) of the tail based on the input signal envelope.", "ducking on/off");
    setControlParameterIndex (*duckingEnableButton, 28);

    inputMeter = std::make_unique<MeterSliderVT>();
    addChildComponent (*inputMeter);
    inputMeter->setHorizontal();
    inputMeter->inset = 4.0f;
    setUpMeter (inputMeter->getMeter(), 10.0f, -60.0f, -60.0f);
    inputMeter->getMeter().addScaleMark (0.0f, "0", 12.0f);
    // The marks below zero are labelled without their sign, so -20 dB reads "20".
    for (auto [v, t] : { std::pair { -20.0f, "20" }, { -40.0f, "40" }, { -60.0f, "60" } })
        inputMeter->getMeter().addScaleMark (v, t, 8.0f);
    // The same property as thresholdDragLabel, so dragging the line on the meter and dragging the
    // number edit one value.
    inputMeter->attachToProperty (params, ReverbIds::inputthreshold, um);
    const juce::String inputTip ("The plugin input level with the draggable threshold line on top. Transient detection and "
                                 "ducking both use this threshold value to apply dynamic changes to the wet signal based on the "
                                 "input(dry) signal.");
    inputMeter->setTooltip (inputTip);
    describe (*inputMeter, "input meter", inputTip);
    setControlParameterIndex (*inputMeter, 26);

    for (auto* d : { thresholdDragLabel.get(), lookaheadDragLabel.get() })
    {
        d->nameLabel.setColour (juce::Label::textColourId, gui.getColour ("textmain"));
        d->valueLabel.setColour (juce::Label::textColourId, gui.getColour ("textmain"));
    }

    // Holds plain pointers to all fifteen controls made above, while the unique_ptr members keep
    // ownership. It has to come last, since get() on a member not yet made would give null, and a
    // control replaced later would leave its old pointer here dangling.
    controls = { resetTailButton.get(),     inputMeter.get(),         transientsHeading.get(),
                 duckingHeading.get(),      transientEnableButton.get(), duckingEnableButton.get(),
                 thresholdLabel.get(),      thresholdDragLabel.get(), lookaheadLabel.get(),
                 lookaheadDragLabel.get(),  duckingAmountKnob.get(),  duckingReleaseKnob.get(),
                 duckingReleaseLabel.get(), duckingAmountLabel.get(), duckingMeter.get() };
}

void DynamicsTabPage::resized()
{
    // The button spans x 10 to 26 and the heading starts at 23; the constructor adds the button
    // later, so it lies on top in the shared strip.
    place (*transientEnableButton, 10, 253, 16, 16);
    place (*transientsHeading, 23, 253, 60, 16);
    transientsHeading->setJustificationType (juce::Justification::centredLeft);
    place (*resetTailButton, 26, 274, 32, 32);
    place (*inputMeter, 85, 260, 220, 20);
    place (*thresholdLabel, 90, 282, 60, 16);
    place (*thresholdDragLabel, 150, 282, 50, 16);
    // "lookahead" fills its 60 pixels: 4 pixels to the left it leaves the value beside it the
    // same gap as "threshold" does.
    place (*lookaheadLabel, 196, 282, 60, 16);
    place (*lookaheadDragLabel, 260, 282, 50, 16);
    place (*duckingMeter, 324, 284, 84, 12);
    place (*duckingEnableButton, 339, 262, 16, 16);
    place (*duckingHeading, 352, 262, 61, 16);
    duckingHeading->setJustificationType (juce::Justification::centredLeft);
    // The two knobs overlap by 5 pixels; their names stand 3 pixels apart to each side so that
    // "amount" and "release" read as two words.
    place (*duckingAmountLabel, 411, labelY, 50, 14);
    place (*duckingAmountKnob, 414, knobY, 50, 44);
    place (*duckingReleaseLabel, 462, labelY, 50, 14);
    place (*duckingReleaseKnob, 459, knobY, 50, 44);
}

// The lambdas capture this and reach into the controls, so the page has to stay alive for as long
// as they can be called.
void DynamicsTabPage::registerCallbacks()
{
    auto& p = gui.paramsData;
    // Only a change to true stamps the time. The change back to false leaves it alone, so the fade
    // can run on after the button is released.
    const auto resetTime = [this] (const juce::var& v) {
        if (static_cast<bool> (v))
            tailResetTime = gui.nowSeconds() * 1000.0;
    };
    p.setPropertyCallbackAndNotify (ReverbIds::usertailreset, resetTime);
    // An automatic reset makes the button flash just as a manual one does.
    p.setPropertyCallbackAndNotify (ReverbIds::autotailreset, resetTime);
    // Switching ducking off greys out its two knobs; their stored values are not touched.
    p.setPropertyCallbackAndNotify (ReverbIds::duckingenabled, [this] (const juce::var& v) {
        duckingAmountKnob->setEnabled ((bool) v);
        duckingReleaseKnob->setEnabled ((bool) v);
    });
    p.setPropertyCallbackAndNotify (ids::inputmeter, [this] (const juce::var& v) {
        const auto x = (float) static_cast<double> (v);
        // Zero has no logarithm, so silence is sent as -1000, far below the -60 dB end of the
        // scale. A level of 0.5 gives about -6 dB.
        inputMeter->getMeter().setLevel (x > 0.0f ? decibels (x) : -1000.0f);
    });
    p.setPropertyCallbackAndNotify (ReverbIds::duckingmeter, [this] (const juce::var& v) {
        const auto x = (float) static_cast<double> (v);
        // The property is a gain and the meter shows reduction, hence the minus sign: 0.5 lands at
        // the "6" mark. A gain of 0 means unlimited reduction and is sent as 1000, beyond the 40
        // dB end.
        duckingMeter->setLevel (x > 0.0f ? -decibels (x) : 1000.0f);
    });
}

// now is in seconds and must come from the same clock as gui.nowSeconds(), because its difference
// from tailResetTime drives the fade.
void DynamicsTabPage::timerUpdate (double now)
{
    if (inputMeter->isVisible())
        inputMeter->getMeter().updateDecay();
    if (duckingMeter->isVisible())
        duckingMeter->updateDecay();

    if (resetTailButton->isVisible())
    {
        const double nowMs = now * 1000.0;
        // While the property stays true the start time is renewed on each tick, which holds the
        // button at full colour; the fade begins once it turns false.
        if (static_cast<bool> (gui.paramsData.getTree()[ReverbIds::usertailreset]))
            tailResetTime = nowMs;
        // A negative time means that no reset has happened yet and gives p = 1, the plain
        // background. After 43 ms p is 0.25, so the colour is still three quarters of the way to
        // the selection colour.
        const double p = tailResetTime < 0.0 ? 1.0 : juce::jlimit (0.0, 1.0, (nowMs - tailResetTime) / blinkMs);
        const auto colour = gui.getColour ("backgroundtopmost").interpolatedWith (gui.getColour ("selectionmain"), (float) (1.0 - p));
        resetTailButton->setColour (juce::TextButton::buttonColourId, colour);
        // Both states get the same colour, so the fade looks the same whichever one the button is
        // drawn in.
        resetTailButton->setColour (juce::TextButton::buttonOnColourId, colour);
    }
}
} // namespace kesh
