#pragma once

// The envelope knob: a small rotary knob beside the envelope editor that adjusts one envelope as a
// whole. It shows the mean of the envelope's curve (the slider value, normalised 0..1) and the band
// between the curve's lowest and highest values; turning it shifts the whole envelope up or down
// through the envelope's "offset", so the curve keeps its shape; a typed value makes the curve's
// mean equal it; the reset gesture (Alt-click, or Ctrl with the right button) moves the mean to
// the range's default. An inverted knob turns the other way (its band is drawn from the other
// end; the snap ticks stay where a normal knob has them).
//
// The statistics are those of the curve construction: the values of every entry and exit point of
// the spline's pieces, seeded with the first point's value. A "volume" envelope leaves out values
// of 0 or less (its first point, fixed at 0, does not count).
//
// An envelope without any point has no curve: the knob then shows " - ", draws neither band nor
// dot and ignores every gesture.
//
// Every change goes through the envelope's tree with its undo manager (one undo step per
// gesture once the editor groups it); the refresh runs from the controller's change callback.
// Message thread only.

#include "kesh/gui/Knob.h"
#include "kesh/core/CSplineEnvelopeController.h"

#include <functional>

namespace kesh
{
class EnvKnob : public kxKnob, public PluginComponent
{
public:
    explicit EnvKnob (const juce::String& name);
    ~EnvKnob() override;

    /** Binds the knob to one envelope and its display range (not owned; must outlive the knob). */
    void attachToEnvelopeData (const DataTree& envelope, const ParameterRange* range);
    /** The curve mean as a plain value of the range (the range's default without points). */
    float getDisplayValue();
    /** Makes the knob turn the other way. */
    void setInverted();
    /** True when the envelope has at least one point (the knob then has a curve to show). */
    bool hasCurve() const noexcept { return curveShown; }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void labelTextChanged (juce::Label* label) override;
    /** The range's text of a normalised mean with its unit (what assistive technology reads). */
    juce::String getTextFromValue (double normalised) override;

    /** Called at every press and wheel event of the enabled knob. */
    std::function<void()> onPress;
    /** Called after every refresh. */
    std::function<void()> onValueChanged;
    /** Colour of the band and the dot; "selectionmain" at the first paint while transparent. */
    juce::Colour arcColour;
    const ParameterRange* range = nullptr;
    float statsMin = 0.0f, statsMax = 0.0f;
    CSplineEnvelopeController controller;
    float defaultValue = 0.0f;
    float lastMean = 0.0f;
    float valueAtPress = 0.0f;
    float offsetAtPress = 0.0f;
    bool inverted = false;

    /** The text shown for an envelope without points. */
    static constexpr const char* noValueText = " - ";

private:
    struct CurveStatistics
    {
        float mean = 0.0f, min = 0.0f, max = 0.0f;
        bool valid = false;
    };
    CurveStatistics computeStatistics();
    void refresh();
    void commitOffset (float offset);
    bool acceptsGestures() const;

    bool curveShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvKnob)
};
} // namespace kesh
