#pragma once

// Colour schemes of the editor. Every colour the editor draws is looked up by a colour id (a
// short lower-case word such as "selectionmain") with an optional fallback id. A scheme holds
// the built-in colours, the defaults the product editor registers, and the colours of one scheme
// file laid over them. Scheme files are XML files named "<scheme>.xml" in the "ColorSchemes"
// folder of the per-user data folder, one colour per child element of the root:
//
//   <colorscheme>
//     <color id="textmain" r="20" g="20" b="20" a="255"/>
//     <color id="selectionmain" ok_h="68" ok_s="100" ok_l="76" a="255"/>
//   </colorscheme>
//
// Files are user input: they are read with the framework's strict XML reader, with a size cap,
// and only by plain names (no folder parts). Bad attribute values are never refused: a number
// reads as its leading digits, anything else as 0. The scheme itself never writes scheme files
// (a product may write its own schemes into the folder for the user to copy and edit).

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

#define KESH_COLOR_SCHEME_ID_LIST(X) \
    X(colorscheme) X(color) X(id) X(r) X(g) X(b) X(a) X(ok_h) X(ok_s) X(ok_l) \
    X(dispbackground) X(dispruler) X(dispsignal) X(dispzebrastripe) X(disphinttext) X(invaliddata) \
    X(handle) X(bandwidthfill) X(bandwithfilldisabled) X(mouseguidebackground) X(mouseguideforeground) \
    X(scrollbarrail) X(scrollbarhandle) X(scrollbarhandleselected) X(scrollbarinternal) \
    X(backgroundbottommost) X(backgroundbottom) X(backgroundmiddle) X(backgroundtop) X(backgroundtopmost) \
    X(textmain) X(buttoncontent) X(texttitle) X(selectionmain) X(selectionglow) X(selectiondisabled) \
    X(selectionlist) X(calloutoutline) X(sliderhandlearea) X(displaydragrect) X(displaydragrectframe) \
    X(presettext) X(presetbackground) X(thresholdflag) X(thresholdtext) X(xfadearea) X(dynamiclevellines) \
    X(outsidethresholdarea) X(hysteresisarea) X(hysteresistext) X(triggerfill) X(waveformfill) \
    X(waveformfillinactive) X(waveformbackgroundinactive) X(waveformfadefill) X(fftpre) X(fftpost) \
    X(triggersignal) X(filtersum) X(popupbackground) X(popuptext) X(tooltipbackground) X(tooltiptext) \
    X(widgetrail)

/** The words of scheme files and the colour ids, each a process-wide identifier holding its own
    name as text (built at load time; see kesh/core/Identifiers.h for the rules). */
namespace ColorSchemeIds
{
#define KESH_DECLARE_COLOR_SCHEME_ID(name) extern const juce::Identifier name;
KESH_COLOR_SCHEME_ID_LIST (KESH_DECLARE_COLOR_SCHEME_ID)
#undef KESH_DECLARE_COLOR_SCHEME_ID

/** Every constant once, in declaration order (64 entries: ten file words, 54 colour ids). */
const juce::Identifier* const* all() noexcept;
int count() noexcept;
} // namespace ColorSchemeIds

namespace kesh
{
/** Okhsl (hue, saturation, lightness, each 0..1) to sRGB (0..1, not clamped), by the published
    reference conversion. Lightness 1 gives white, 0 black. */
void okhslToSrgb (float hue, float saturation, float lightness, float& red, float& green, float& blue) noexcept;

/** An opaque-or-not colour from Okhsl in whole units: hue in degrees, saturation and lightness
    in percent, alpha 0..255 (clamped). */
juce::Colour colourFromOkhsl (int hue, int saturation, int lightness, int alpha) noexcept;

class ColorScheme
{
public:
    /** Largest scheme file read; larger files are refused unread. */
    static constexpr juce::int64 maxFileBytes = 1 << 20;
    /** Deepest element nesting read (a scheme needs two levels). */
    static constexpr int maxFileDepth = 8;

    /** The built-in colours, with the folder that scheme files are looked for in. */
    explicit ColorScheme (const juce::File& schemeFolder);

    void setColour (const juce::String& id, juce::Colour colour);
    /** Stores the colour only when the id has none yet. */
    void setDefaultColour (const juce::String& id, juce::Colour colour);
    void setDefaultColourOkhsl (const juce::String& id, int hue, int saturation, int lightness);
    void setColourOkhsl (const juce::String& id, int hue, int saturation, int lightness, int alpha);

    /** The id's colour; else, with a non-empty fallback, the fallback's; else transparent black. */
    juce::Colour getColour (const juce::String& id, const juce::String& fallbackId = {}) const;
    bool hasColour (const juce::String& id) const { return colours.count (id) > 0; }

    /** Fills the list with the scheme names of the folder (files "*.xml", names without the
        extension, natural order, case ignored) and answers their count; 0 and the list left as
        it was when the folder does not exist. */
    int getSchemeNames (juce::StringArray& names) const;

    /** Lays the colours of the named scheme file over the current ones. False, with nothing
        changed, for a name that is not a plain file name, a missing or oversized file, text that
        is not well-formed XML within the limits, or a root without child elements. */
    bool loadSchemeFile (const juce::String& schemeName);

    /** Lays the colours of a scheme file's text over the current ones, as loadSchemeFile does
        with a file's contents (a product's own schemes, built into it). */
    bool loadSchemeData (const void* data, size_t size);

    /** Clears the box and adds one item per scheme name, item id = position in the list from 1. */
    void fillComboBox (juce::ComboBox& box) const;

    const juce::File& getSchemeFolder() const noexcept { return schemeFolder; }

private:
    std::map<juce::String, juce::Colour> colours;
    juce::File schemeFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorScheme)
};
} // namespace kesh
