/*
 * Paints a tab whose inset follows the mouse while it is unselected, and whose corners follow the
 * neighbours it is connected to.
 */
#include "lumiro/gui/LumiroTabButton.h"

#include "kesh/gui/PluginComponent.h"

namespace kesh
{
void LumiroTabButton::paint (juce::Graphics& g)
{
    const bool selected = getToggleState();
    // Pressing shrinks the tab and hovering enlarges it. Idle, with all sides inset, 60 x 24
    // becomes 57 x 21; the limits below keep tiny tabs from turning inside out.
    const float o = isDown() ? 2.0f : (isOver() ? 1.0f : 1.5f);
    auto area = getLocalBounds().toFloat();
    if (! selected)
    {
        if (leftSide)
            area.setLeft (juce::jmin (area.getRight(), area.getX() + o));
        if (topSide)
            area.setTop (juce::jmin (area.getBottom(), area.getY() + o));
        if (rightSide)
            area.setWidth (juce::jmax (0.0f, area.getWidth() - o));
        if (bottomSide)
            area.setHeight (juce::jmax (0.0f, area.getHeight() - o));
    }
    // A corner is rounded only if neither side meeting there is connected.
    const bool l = isConnectedOnLeft(), r = isConnectedOnRight(), t = isConnectedOnTop(), b = isConnectedOnBottom();
    juce::Path shape;
    shape.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), 6.0f, 6.0f, ! (l || t), ! (r || t),
                               ! (l || b), ! (r || b));
    g.setColour (getComponentColour (this, selected ? "backgroundtop" : "backgroundmiddle"));
    g.fillPath (shape);

    auto text = getComponentColour (this, "textmain");
    g.setColour (selected ? text : text.withAlpha ((juce::uint8) 178));
    // A height of 24 gives 14.
    g.setFont (juce::Font (juce::FontOptions ((float) getHeight() * 7.0f / 12.0f)));
    g.drawText (getButtonText(), area, juce::Justification::centred, false);
}
} // namespace kesh
