/*
 * Keeps a button's toggle state and one ValueTree property in step, and draws the icon variants. A
 * click toggles the button and buttonStateChanged writes the property; a change in the tree sets
 * the toggle state without notification, so it is not written back. IconButtonVT listens through
 * its data member, while TextButtonVT registers with its tree itself. GearButton reuses the icon
 * button's binding, background and image area but fills its own rotated path.
 */
#include "kesh/gui/BoundButtons.h"

#include "kesh/gui/Icons.h"

#include <cmath>

namespace kesh
{
IconButtonVT::IconButtonVT() : IconButtonVT (juce::String()) {}

IconButtonVT::IconButtonVT (const juce::String& name) : juce::DrawableButton (name, juce::DrawableButton::ImageOnButtonBackground)
{
    setTitle (name);
    addListener (this);
}

IconButtonVT::~IconButtonVT()
{
    removeListener (this);
}

void IconButtonVT::attachToProperty (const juce::ValueTree& tree, const juce::Identifier& id, juce::UndoManager* undoManager)
{
    setClickingTogglesState (true);
    data.setTree (tree, undoManager);
    propertyId = id;
    // Calls back at once with the current value, so the tree and propertyId must be set first. A
    // missing property arrives as void and switches the button off.
    data.setPropertyCallbackAndNotify (propertyId, [this] (const juce::var& value)
    {
        setToggleState (! value.isVoid() && (bool) value, juce::dontSendNotification);
    });
}

void IconButtonVT::setIconIndent (float indent)
{
    iconIndent = indent;
    // The bounds have not changed, so JUCE would not lay the image out again by itself.
    resized();
    repaint();
}

juce::Rectangle<float> IconButtonVT::getImageBounds() const
{
    float w = (float) getWidth(), h = (float) getHeight();
    if (getStyle() == juce::DrawableButton::ImageStretched)
        return { 0.0f, 0.0f, w, h };
    // Example for a 40 x 40 button with indent 0 and no offset: i is 3 and the image 34 x 34. With
    // a text label below, 10 pixels of height go to the text and the image becomes 34 x 24. Tiny
    // buttons end at size 0, not below.
    const float i = iconIndent + 3.0f;
    if (getStyle() == juce::DrawableButton::ImageAboveTextLabel)
        h = std::max (0.0f, h - (float) std::min (16, juce::roundToInt (h * 0.25f)));
    return juce::Rectangle<float> (i, i, std::max (0.0f, w - 2.0f * i), std::max (0.0f, h - 2.0f * i))
        .translated (iconOffsetX, iconOffsetY);
}

void IconButtonVT::paintBackground (juce::Graphics& g, bool highlighted, bool down)
{
    const auto colour = findColour (getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
    getLookAndFeel().drawButtonBackground (g, *this, colour, highlighted, down);
}

void IconButtonVT::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Draws the background only; DrawableButton holds its image as a child component, which paints
    // itself.
    paintBackground (g, highlighted, down);
}

void IconButtonVT::buttonStateChanged (juce::Button*)
{
    auto tree = data.getTree();
    // JUCE also reports hover and press changes here. Writing an equal value to a ValueTree is no
    // change, so those add no undo step once the property exists.
    if (tree.isValid())
        tree.setProperty (propertyId, getToggleState(), data.undoManager);
}

//==================================================================================================
GearButton::GearButton (const juce::String& name) : IconButtonVT (name), gearPath (makeGearIcon())
{
    lastTime = juce::Time::getMillisecondCounterHiRes() * 0.001;
}

// Eases in: phase 0.5 gives about 0.165 radians, phase 1 the full 0.898. The phase must not be
// negative, since a fractional power would then be NaN.
float GearButton::angleOfPhase (float phase) noexcept
{
    return std::pow (phase, 2.44f) * 0.8975979f;
}

void GearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    paintBackground (g, highlighted, down);

    auto colour = getColour ("buttoncontent");
    if (! isEnabled())
        colour = colour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (colour.getAlpha() * 0.4f)));

    const auto area = getImageBounds();
    const auto bounds = gearPath.getBounds();
    auto fit = juce::AffineTransform();
    // An empty area or path keeps the identity transform, avoiding a division by zero.
    if (area.getWidth() > 0 && area.getHeight() > 0 && bounds.getWidth() > 0 && bounds.getHeight() > 0)
    {
        const float s = std::min (area.getWidth() / bounds.getWidth(), area.getHeight() / bounds.getHeight());
        fit = juce::AffineTransform::scale (s).translated (area.getCentreX() - bounds.getCentreX() * s,
                                                            area.getCentreY() - bounds.getCentreY() * s);
    }
    g.setColour (colour);
    // Rotation comes first, about the path's own origin. The fit uses the unrotated bounds, so the
    // icon's scale stays constant while it turns.
    g.fillPath (gearPath, juce::AffineTransform::rotation (angleOfPhase (phase)).followedBy (fit));
}

//==================================================================================================
TextButtonVT::TextButtonVT (const juce::String& name) : juce::TextButton (name)
{
    setTitle (name);
    addListener (this);
    // Registration belongs to this ValueTree object, which keeps its listeners when another tree
    // is assigned to it.
    tree.addListener (this);
}

TextButtonVT::~TextButtonVT()
{
    removeListener (this);
    tree.removeListener (this);
}

void TextButtonVT::buttonStateChanged (juce::Button*)
{
    if (tree.isValid())
        tree.setProperty (propertyId, getToggleState(), undoManager);
}

void TextButtonVT::valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& property)
{
    // Listeners also hear about changes in child trees, so both node and property are checked. A
    // removed property reads as void and switches the button off.
    if (t == tree && property == propertyId)
        setToggleState ((bool) t.getProperty (property), juce::dontSendNotification);
}
} // namespace kesh
