/*
 * Measures text in pixels to decide how labels draw it: shortened from the left, backed by a pill,
 * or spread over child labels. Eliding happens while painting: LabelLeftEllipses puts its font
 * into the context, and drawTextLeftElided measures with that same font. The pill too is worked
 * out afresh from the text at each paint. LabelParagraphSplit draws through child labels, which
 * are laid out again when its size or text changes; after changing only the font or paragraphGap,
 * call layoutParagraphs().
 */
#include "kesh/gui/Labels.h"

#include <algorithm>
#include <cmath>

namespace kesh
{
namespace
{
float widthOf (const juce::Font& font, const juce::String& text)
{
    return juce::GlyphArrangement::getStringWidth (font, text);
}

/** The last `count` characters of a text of `length` characters, without walking its start. */
juce::String tailOf (const juce::String& text, int count)
{
    // The step back is not bounded by the start of the text, so count must not exceed its length;
    // the callers pass at most n.
    auto end = text.getCharPointer().findTerminatingNull();
    auto start = end;
    start -= count;
    return juce::String (start, end);
}

// withAlpha replaces a colour's alpha, so half strength has to be worked out from the alpha it
// already has: 200 with factor 0.5 gives 100.
juce::uint8 scaledAlpha (juce::Colour c, float factor)
{
    return (juce::uint8) std::min (255, juce::roundToInt ((float) c.getAlpha() * factor));
}
} // namespace

juce::String fitTextLeftElided (const juce::Font& font, const juce::String& text, float width)
{
    // Whether the whole text fits is also asked through growing tails, so that a long text is
    // never measured as a whole: once a tail is too wide, so is the text.
    const int n = text.length();
    // For 200 characters this measures tails of 64, 128 and then 200, and leaves at the first one
    // that is too wide.
    for (int k = 64;; k *= 2)
    {
        const int m = std::min (k, n);
        if (widthOf (font, tailOf (text, m)) > width)
            break;
        if (m == n)
            return text;
    }
    const float dots = widthOf (font, "..");
    // The dots are measured once and added to each tail; the half pixel is spare room for
    // rounding.
    const auto fits = [&] (int count) { return dots + widthOf (font, tailOf (text, count)) + 0.5f <= width; };
    if (n < 2 || ! fits (1))
        return text;
    // Tails of 1 .. n - 1 characters; good fits, bad does not (n: no tail that long is allowed).
    int good = 1, bad = n;
    // Doubling brackets the answer. If 21 characters fit, probes 2, 4, 8 and 16 pass and 32 fails,
    // which leaves good = 16 and bad = 32.
    for (int probe = 2; probe < bad; probe *= 2)
    {
        if (! fits (probe))
        {
            bad = probe;
            break;
        }
        good = probe;
        // The next doubling would reach or pass n, so the loop ends before probe can grow beyond
        // an int.
        if (probe > n / 2)
            break;
    }
    // Bisection keeps good fitting and bad not. From 16 and 32 it tries 24, 20, 22 and 21, and
    // ends with good = 21 and bad = 22.
    while (bad - good > 1)
    {
        const int mid = good + (bad - good) / 2;
        (fits (mid) ? good : bad) = mid;
    }
    return ".." + tailOf (text, good);
}

void drawTextLeftElided (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                         juce::Justification justification, float minimumHorizontalScale)
{
    const auto shown = fitTextLeftElided (g.getCurrentFont(), text, (float) area.getWidth());
    // A text for which no tail fits comes back unchanged and counts as not shortened: it keeps its
    // own justification, and drawFittedText deals with the excess.
    const bool shortened = shown != text;
    g.drawFittedText (shown, area, shortened ? juce::Justification (juce::Justification::right) : justification, 1,
                      minimumHorizontalScale);
}

//==================================================================================================
void LabelLeftEllipses::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::Label::backgroundColourId));
    const bool enabled = isEnabled();
    // During editing the label's text editor shows the text, so drawing it here as well would
    // double it.
    if (! isBeingEdited())
    {
        const float a = enabled ? 1.0f : 0.5f;
        const auto text = findColour (juce::Label::textColourId);
        g.setColour (text.withAlpha (scaledAlpha (text, a)));
        // Must come before drawTextLeftElided, which measures with the context's current font.
        g.setFont (getLookAndFeel().getLabelFont (*this));
        drawTextLeftElided (g, getText(), getBorderSize().subtractedFrom (getLocalBounds()), getJustificationType(),
                            getMinimumHorizontalScale());
        const auto outline = findColour (juce::Label::outlineColourId);
        g.setColour (outline.withAlpha (scaledAlpha (outline, a)));
    }
    else if (enabled)
    {
        g.setColour (findColour (juce::Label::outlineColourId));
    }
    g.drawRect (getLocalBounds());
}

//==================================================================================================
juce::Rectangle<float> LabelColoredUnderlay::getUnderlayArea() const
{
    const float W = (float) getWidth(), H = (float) getHeight(), c = H / 3.0f;
    const float w = juce::GlyphArrangement::getStringWidth (getFont(), getText());
    const auto border = getBorderSize();
    const auto just = getJustificationType();
    float x = (float) border.getLeft();
    // With W = 100, H = 18, side borders of 5 and a centred text 40 wide, free is 50, x becomes
    // 30, and the pill runs from 27 to 73. A text wider than the label makes free negative, which
    // moves the pill left just as the text would overhang.
    const float free = W - (float) border.getLeft() - (float) border.getRight() - w;
    if (just.testFlags (juce::Justification::horizontallyCentred))
        x += free / 2.0f;
    else if (just.testFlags (juce::Justification::right))
        x += free;
    float y = (float) border.getTop();
    const float vertical = (float) (border.getTop() + border.getBottom());
    // The pill is as high as the label, so the border offset has to be taken out again: with 1 px
    // at top and bottom, centred text gives y = 1 - 1 = 0.
    if (just.testFlags (juce::Justification::verticallyCentred))
        y -= vertical / 2.0f;
    else if (just.testFlags (juce::Justification::bottom))
        y -= vertical;
    return { x - c / 2.0f, y, w + c, H };
}

void LabelColoredUnderlay::paint (juce::Graphics& g)
{
    if (underlayColour.getAlpha() != 0)
    {
        g.setColour (underlayColour);
        g.fillRoundedRectangle (getUnderlayArea(), (float) getHeight() / 3.0f);
    }
    // Drawn after the pill so that the text lies on top. An opaque label background would cover
    // the pill.
    juce::Label::paint (g);
}

void LabelColoredUnderlay::mouseDown (const juce::MouseEvent&)
{
    // Runs on the press, not the release. The test comes first because calling an empty
    // std::function throws.
    if (onClick && isEnabled())
        onClick();
}

//==================================================================================================
LabelParagraphSplit::~LabelParagraphSplit() = default;

std::vector<std::string> LabelParagraphSplit::splitParagraphs (const std::string& text, const std::string& delimiter)
{
    // An empty delimiter is found at every start without moving it on, so the loop below would not
    // end.
    if (delimiter.empty())
        return { text };
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size())
    {
        const auto at = text.find (delimiter, start);
        const auto end = at == std::string::npos ? text.size() : at;
        // Two delimiters in a row, or one at either end, give an empty piece, which is skipped:
        // "a\n\n\n\nb" yields "a" and "b". An empty text yields no pieces at all.
        if (end > start)
            pieces.push_back (text.substr (start, end - start));
        if (at == std::string::npos)
            break;
        start = at + delimiter.size();
    }
    return pieces;
}

void LabelParagraphSplit::resized()
{
    juce::Label::resized();
    layoutParagraphs();
}

void LabelParagraphSplit::textWasChanged()
{
    layoutParagraphs();
}

void LabelParagraphSplit::colourChanged()
{
    // The children hold their own copy of the text colour, so a new colour has to be handed on;
    // positions do not depend on it.
    for (auto& label : paragraphLabels)
        label->setColour (juce::Label::textColourId, findColour (juce::Label::textColourId));
}

void LabelParagraphSplit::layoutParagraphs()
{
    const auto paragraphs = splitParagraphs (getText().toStdString(), "\n\n");
    const auto textColour = findColour (juce::Label::textColourId);
    const auto border = getLookAndFeel().getLabelBorderSize (*this);
    const int W = getWidth(), H = getHeight();
    const auto font = getFont();
    const float h = font.getHeight();

    // Existing children are reused, and surplus ones are destroyed, which also takes them out of
    // this component.
    while (paragraphLabels.size() < paragraphs.size())
        paragraphLabels.push_back (std::make_unique<juce::Label>());
    while (paragraphLabels.size() > paragraphs.size())
        paragraphLabels.pop_back();

    const int innerW = W - border.getLeft() - border.getRight();
    const int innerH = H - border.getTop() - border.getBottom();
    // Each paragraph may use as many lines as the whole label has room for, and at least one: an
    // inner height of 100 with a font height of 15 gives 6.
    const int maxLines = std::max (1, (int) ((float) innerH / h));
    int y = 0;
    for (size_t i = 0; i < paragraphs.size(); ++i)
    {
        auto& label = *paragraphLabels[i];
        const auto text = juce::String::fromUTF8 (paragraphs[i].c_str(), (int) paragraphs[i].size());
        label.setText (text, juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, textColour);
        label.setFont (font);
        label.setJustificationType (getJustificationType());

        // A trial layout that is not drawn; it shows how high the wrapped text becomes.
        juce::GlyphArrangement ga;
        ga.addFittedText (font, text, (float) border.getLeft(), (float) border.getTop(), (float) innerW, (float) innerH,
                          getJustificationType(), maxLines, getMinimumHorizontalScale());
        const auto box = ga.getBoundingBox (0, -1, false);
        label.setBounds (0, y, W, (int) std::ceil (box.getY() + box.getHeight()) + 4);
        addAndMakeVisible (label);
        // Advances by text height plus gap, not by the child's height. A box at y = 1, 30 high,
        // with h = 15 and a gap of 0.5 makes a child 35 high and moves y on by 37.
        y += (int) (h * paragraphGap + box.getHeight());
    }
}
} // namespace kesh
