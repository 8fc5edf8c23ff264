#pragma once

// Label variants and the click blocker. kesh::LabelLeftEllipses drops characters from the start
// of a text that does not fit and shows ".." instead, so the end stays visible (preset names).
// kesh::LabelColoredUnderlay can draw a rounded, coloured pill behind its text and runs a
// callback when clicked. kesh::LabelParagraphSplit shows its text as paragraphs split at blank
// lines, one child label each. kesh::GUIBlocker darkens what lies below it and swallows clicks.
//
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kesh
{
/** The text as drawn in the width with the font: unchanged when it fits, else ".." followed by
    the longest tail (whole characters) with width("..") + width(tail) + 0.5 <= width, unchanged
    when no tail fits. The tail's width only grows with its length, so the longest one is found
    by doubling and bisection: the cost follows the shown text, not the whole text. */
juce::String fitTextLeftElided (const juce::Font& font, const juce::String& text, float width);

/** Draws the text in the area with the context's current font, left-elided as above, on one line
    squeezed down to the minimum horizontal scale; right-aligned when it was shortened. */
void drawTextLeftElided (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                         juce::Justification justification, float minimumHorizontalScale);

class LabelLeftEllipses : public juce::Label
{
public:
    using juce::Label::Label;
    void paint (juce::Graphics& g) override;
};

class LabelColoredUnderlay : public juce::Label
{
public:
    using juce::Label::Label;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

    /** The pill behind the text: (text x − H/6, top, text width + H/3, H), corner H/3. */
    juce::Rectangle<float> getUnderlayArea() const;

    std::function<void()> onClick;
    juce::Colour underlayColour { 0x00000000 };
};

class LabelParagraphSplit : public juce::Label
{
public:
    using juce::Label::Label;
    ~LabelParagraphSplit() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void colourChanged() override;
    void textWasChanged() override;

    /** Pieces between the delimiters, empty pieces dropped; the whole text for an empty delimiter. */
    static std::vector<std::string> splitParagraphs (const std::string& text, const std::string& delimiter);
    void layoutParagraphs();

    std::vector<std::unique_ptr<juce::Label>> paragraphLabels;
    float paragraphGap = 0.5f;
};

class GUIBlocker : public juce::Component
{
public:
    GUIBlocker() { setSize (600, 400); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0x3f000000)); }
    void mouseUp (const juce::MouseEvent&) override
    {
        if (onClick)
            onClick();
    }

    std::function<void()> onClick;
};
} // namespace kesh
