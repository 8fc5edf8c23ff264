/*
 * Keeps a table from colour id to colour and fills it in layers: built-in colours first, defaults
 * just for ids that have none, and scheme file colours over both. A default may be registered
 * before or after a file is loaded, since the file's colour wins either way. Colours given as hue,
 * saturation and lightness go through the Okhsl conversion, which finds how much chroma sRGB can
 * hold at that hue and lightness and scales the saturation to it. Loading goes from name check to
 * capped read to parse, and no colour is stored until the whole text has parsed.
 */
#include "kesh/gui/ColorScheme.h"

#include "kesh/core/NumberText.h"
#include "kesh/core/PluginDataFile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace ColorSchemeIds
{
// The extern declarations in the header must be seen before these definitions: a const at
// namespace scope would otherwise have internal linkage and other sources could not link to it.
#define KESH_DEFINE_COLOR_SCHEME_ID(name) const juce::Identifier name (#name);
KESH_COLOR_SCHEME_ID_LIST (KESH_DEFINE_COLOR_SCHEME_ID)
#undef KESH_DEFINE_COLOR_SCHEME_ID

namespace
{
#define KESH_COLOR_SCHEME_ID_ADDRESS(name) &name,
// Holds addresses, not copies, so the table itself is constant data and does not depend on the
// identifiers having been constructed first.
const juce::Identifier* const list[] = { KESH_COLOR_SCHEME_ID_LIST (KESH_COLOR_SCHEME_ID_ADDRESS) };
#undef KESH_COLOR_SCHEME_ID_ADDRESS
} // namespace

const juce::Identifier* const* all() noexcept { return list; }
int count() noexcept { return (int) (sizeof (list) / sizeof (list[0])); }
} // namespace ColorSchemeIds

namespace kesh
{
//==================================================================================================
// Okhsl to sRGB, after the published reference implementation (single precision throughout, as
// there; the constants are the reference's).
namespace
{
struct Lab { float L, a, b; };
struct Rgb { float r, g, b; };
struct LC { float L, C; };
struct ST { float S, T; };

// The three sums are cone-like responses that are cubed to become linear light. Nothing is
// clamped: a colour outside the gamut comes out with a channel below 0 or above 1, and the gamut
// searches below rely on seeing that.
Rgb oklabToLinearSrgb (Lab c)
{
    const float l_ = c.L + 0.3963377774f * c.a + 0.2158037573f * c.b;
    const float m_ = c.L - 0.1055613458f * c.a - 0.0638541728f * c.b;
    const float s_ = c.L - 0.0894841775f * c.a - 1.2914855480f * c.b;
    const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    return { +4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
             -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
             -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s };
}

// Largest saturation (C / L) that stays in the sRGB gamut for the hue (a, b), a and b normalised.
float computeMaxSaturation (float a, float b)
{
    float k0, k1, k2, k3, k4, wl, wm, ws;
    // Picks the channel that reaches zero first as saturation grows, and with it the estimate's
    // coefficients and that channel's row of the RGB matrix. For (a, b) = (-1, 0) the first test
    // gives 1.88 > 1 and red is used; (1, 0) gives 1.81 in the second and green is used; (0, 1)
    // passes neither, which leaves blue.
    if (-1.88170328f * a - 0.80936493f * b > 1)
    {
        k0 = +1.19086277f; k1 = +1.76576728f; k2 = +0.59662641f; k3 = +0.75515197f; k4 = +0.56771245f;
        wl = +4.0767416621f; wm = -3.3077115913f; ws = +0.2309699292f;
    }
    else if (1.81444104f * a - 1.19445276f * b > 1)
    {
        k0 = +0.73956515f; k1 = -0.45954404f; k2 = +0.08285427f; k3 = +0.12541070f; k4 = +0.14503204f;
        wl = -1.2684380046f; wm = +2.6097574011f; ws = -0.3413193965f;
    }
    else
    {
        k0 = +1.35733652f; k1 = -0.00915799f; k2 = -1.15130210f; k3 = -0.50559606f; k4 = +0.00692167f;
        wl = -0.0041960863f; wm = -0.7034186147f; ws = +1.7076147010f;
    }
    // A polynomial estimate that is close enough for the single correction step below to finish
    // the job.
    float S = k0 + k1 * a + k2 * b + k3 * a * a + k4 * a * b;

    const float k_l = +0.3963377774f * a + 0.2158037573f * b;
    const float k_m = -0.1055613458f * a - 0.0638541728f * b;
    const float k_s = -0.0894841775f * a - 1.2914855480f * b;
    {
        const float l_ = 1.f + S * k_l, m_ = 1.f + S * k_m, s_ = 1.f + S * k_s;
        const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
        const float l_dS = 3.f * k_l * l_ * l_, m_dS = 3.f * k_m * m_ * m_, s_dS = 3.f * k_s * s_ * s_;
        const float l_dS2 = 6.f * k_l * k_l * l_, m_dS2 = 6.f * k_m * k_m * m_, s_dS2 = 6.f * k_s * k_s * s_;
        const float f = wl * l + wm * m + ws * s;
        const float f1 = wl * l_dS + wm * m_dS + ws * s_dS;
        const float f2 = wl * l_dS2 + wm * m_dS2 + ws * s_dS2;
        // One Halley step towards the saturation where the chosen channel is zero; f is that
        // channel at lightness 1, f1 and f2 its first and second derivatives by S.
        S = S - f * f1 / (f1 * f1 - 0.5f * f * f2);
    }
    return S;
}

LC findCusp (float a, float b)
{
    const float sCusp = computeMaxSaturation (a, b);
    const Rgb rgb = oklabToLinearSrgb ({ 1, sCusp * a, sCusp * b });
    // Scaling lightness and chroma together by x scales linear light by x cubed, hence the cube
    // root. If the largest channel at lightness 1 were 8, lCusp would be 0.5 and that channel
    // would land exactly on 1.
    const float lCusp = std::cbrt (1.f / std::max (std::max (rgb.r, rgb.g), rgb.b));
    return { lCusp, lCusp * sCusp };
}

// Follows the line from (L0, 0) to (L1, C1) in the lightness and chroma plane and returns the
// fraction t at which it leaves the gamut. The hue (a, b) must be normalised and cusp must belong
// to the same hue.
float findGamutIntersection (float a, float b, float L1, float C1, float L0, LC cusp)
{
    float t;
    if (((L1 - L0) * cusp.C - (cusp.L - L0) * C1) <= 0.f)
    {
        // Below the cusp the gamut edge is a straight line from black, so this intersection needs
        // no refinement. With L0 = L1 = 0.3, C1 = 1 and a cusp at L 0.6, C 0.2, t is 0.2 * 0.3 /
        // 0.6 = 0.1.
        t = cusp.C * L0 / (C1 * cusp.L + cusp.C * (L0 - L1));
    }
    else
    {
        // Above the cusp the edge is curved, so the straight line from the cusp to white only
        // gives a starting value, which one Halley step then corrects.
        t = cusp.C * (L0 - 1.f) / (C1 * (cusp.L - 1.f) + cusp.C * (L0 - L1));
        const float dL = L1 - L0, dC = C1;
        const float k_l = +0.3963377774f * a + 0.2158037573f * b;
        const float k_m = -0.1055613458f * a - 0.0638541728f * b;
        const float k_s = -0.0894841775f * a - 1.2914855480f * b;
        const float l_dt = dL + dC * k_l, m_dt = dL + dC * k_m, s_dt = dL + dC * k_s;
        {
            const float L = L0 * (1.f - t) + t * L1;
            const float C = t * C1;
            const float l_ = L + C * k_l, m_ = L + C * k_m, s_ = L + C * k_s;
            const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
            const float ldt = 3 * l_dt * l_ * l_, mdt = 3 * m_dt * m_ * m_, sdt = 3 * s_dt * s_ * s_;
            const float ldt2 = 6 * l_dt * l_dt * l_, mdt2 = 6 * m_dt * m_dt * m_, sdt2 = 6 * s_dt * s_dt * s_;

            // Here a channel leaves the gamut by exceeding 1, so 1 is subtracted and the step
            // looks for the root of the remainder; green and blue do the same below.
            const float r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s - 1;
            const float r1 = 4.0767416621f * ldt - 3.3077115913f * mdt + 0.2309699292f * sdt;
            const float r2 = 4.0767416621f * ldt2 - 3.3077115913f * mdt2 + 0.2309699292f * sdt2;
            const float u_r = r1 / (r1 * r1 - 0.5f * r * r2);
            float t_r = -r * u_r;

            const float g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s - 1;
            const float g1 = -1.2684380046f * ldt + 2.6097574011f * mdt - 0.3413193965f * sdt;
            const float g2 = -1.2684380046f * ldt2 + 2.6097574011f * mdt2 - 0.3413193965f * sdt2;
            const float u_g = g1 / (g1 * g1 - 0.5f * g * g2);
            float t_g = -g * u_g;

            const float bb = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s - 1;
            const float b1 = -0.0041960863f * ldt - 0.7034186147f * mdt + 1.7076147010f * sdt;
            const float b2 = -0.0041960863f * ldt2 - 0.7034186147f * mdt2 + 1.7076147010f * sdt2;
            const float u_b = b1 / (b1 * b1 - 0.5f * bb * b2);
            float t_b = -bb * u_b;

            // A negative u marks a channel that does not give a usable crossing in this direction;
            // FLT_MAX keeps it out of the minimum. The smallest remaining step belongs to the
            // channel that limits the colour first.
            t_r = u_r >= 0.f ? t_r : FLT_MAX;
            t_g = u_g >= 0.f ? t_g : FLT_MAX;
            t_b = u_b >= 0.f ? t_b : FLT_MAX;
            t += std::min (t_r, std::min (t_g, t_b));
        }
    }
    return t;
}

// toeK3 is derived so that toeInverse maps 1 to 1; changing one of the other two constants alone
// keeps that true.
constexpr float toeK1 = 0.206f, toeK2 = 0.03f, toeK3 = (1.f + toeK1) / (1.f + toeK2);

float toeInverse (float x)
{
    // Turns the perceptual lightness of Okhsl into Oklab lightness: 0 stays 0, and 0.5 gives 0.353
    // / 0.6206, about 0.569.
    return (x * x + toeK1 * x) / (toeK3 * (x + toeK2));
}

// Describes the gamut triangle by its two slopes, so that the chroma limit at a lightness L is min
// (L * S, (1 - L) * T). A cusp at L 0.6, C 0.2 gives S = 0.333 and T = 0.5.
ST toST (LC cusp)
{
    return { cusp.C / cusp.L, cusp.C / (1 - cusp.L) };
}

ST getSTMid (float a_, float b_)
{
    const float S = 0.11516993f + 1.f / (+7.44778970f + 4.15901240f * b_
        + a_ * (-2.19557347f + 1.75198401f * b_
        + a_ * (-2.13704948f - 10.02301043f * b_
        + a_ * (-4.24894561f + 5.38770819f * b_ + 4.69891013f * a_))));
    const float T = 0.11239642f + 1.f / (+1.61320320f - 0.68124379f * b_
        + a_ * (+0.40370612f + 0.90148123f * b_
        + a_ * (-0.27087943f + 0.61223990f * b_
        + a_ * (+0.00299215f - 0.45399568f * b_ - 0.14661872f * a_))));
    return { S, T };
}

// The chroma anchors of one hue and lightness: C0 sets the slope at saturation 0, Cmid is reached
// at 0.8 and Cmax, the gamut edge, at 1.
struct Cs { float C0, Cmid, Cmax; };

Cs getCs (float L, float a_, float b_)
{
    const LC cusp = findCusp (a_, b_);
    // Start and end lightness are equal and the end chroma is 1, so the returned fraction is the
    // chroma itself.
    const float Cmax = findGamutIntersection (a_, b_, L, 1, L, cusp);
    const ST stMax = toST (cusp);
    // The ratio of the real gamut edge to the triangle at this lightness: about 1 below the cusp,
    // and a correction for the curved edge above it. L must lie strictly between 0 and 1, or the
    // divisor is 0.
    const float k = Cmax / std::min (L * stMax.S, (1 - L) * stMax.T);
    float Cmid;
    {
        const ST stMid = getSTMid (a_, b_);
        const float Ca = L * stMid.S, Cb = (1.f - L) * stMid.T;
        // A soft minimum of both triangle sides, which avoids a kink where they meet: it stays
        // below the smaller one, and two equal sides of 0.2 give about 0.168 before the factors.
        Cmid = 0.9f * k * std::sqrt (std::sqrt (1.f / (1.f / (Ca * Ca * Ca * Ca) + 1.f / (Cb * Cb * Cb * Cb))));
    }
    float C0;
    {
        const float Ca = L * 0.4f, Cb = (1.f - L) * 0.8f;
        // Also a soft minimum, but with fixed slopes, so C0 does not depend on the hue. At L = 0.5
        // the sides are 0.2 and 0.4 and the result is about 0.179.
        C0 = std::sqrt (1.f / (1.f / (Ca * Ca) + 1.f / (Cb * Cb)));
    }
    return { C0, Cmid, Cmax };
}

float srgbTransfer (float a)
{
    // Negative input takes the linear branch, so pow is not given a negative base, which would
    // yield NaN.
    return 0.0031308f >= a ? 12.92f * a : 1.055f * std::pow (a, .4166666666666667f) - .055f;
}

juce::uint8 channelByte (float x) noexcept
{
    // Written as a negated comparison so that NaN also ends up as 0; it must not reach the
    // rounding and the cast below.
    if (! (x > 0.0f))
        return 0;
    if (x >= 1.0f)
        return 255;
    return (juce::uint8) std::lrint (x * 255.0f); // halves to even
}

int readInteger (const juce::ValueTree& entry, const juce::Identifier& name)
{
    // Limited to the int range before the cast, so a huge number in a file saturates instead of
    // wrapping.
    const auto value = parseInteger (entry[name].toString());
    return (int) juce::jlimit<long long> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
}
} // namespace

void okhslToSrgb (float h, float s, float l, float& red, float& green, float& blue) noexcept
{
    // White and black leave early because the chroma search divides by L and by 1 - L, one of
    // which would be 0 here.
    if (l == 1.0f)
    {
        red = green = blue = 1.0f;
        return;
    }
    if (l == 0.0f)
    {
        red = green = blue = 0.0f;
        return;
    }
    const float pi = 3.14159265358979323846f;
    // Gives a unit vector, as the gamut functions require, and makes the hue periodic: 420 degrees
    // means the same as 60.
    const float a_ = std::cos (2.f * pi * h);
    const float b_ = std::sin (2.f * pi * h);
    const float L = toeInverse (l);

    const Cs cs = getCs (L, a_, b_);
    const float mid = 0.8f, midInv = 1.25f;
    float C;
    // Two rational curves that meet at saturation 0.8. The lower one starts at 0 with slope C0 and
    // reaches Cmid at t = 1; the upper one runs from Cmid to Cmax. Its k1 is chosen so that both
    // have the slope 1.5625 * Cmid^2 / C0 at the joint, so changing one piece alone would leave a
    // visible bend.
    if (s < mid)
    {
        const float t = midInv * s;
        const float k1 = mid * cs.C0;
        const float k2 = 1.f - k1 / cs.Cmid;
        C = t * k1 / (1.f - k2 * t);
    }
    else
    {
        const float t = (s - mid) / (1 - mid);
        const float k0 = cs.Cmid;
        const float k1 = (1.f - mid) * cs.Cmid * cs.Cmid * midInv * midInv / cs.C0;
        const float k2 = 1.f - k1 / (cs.Cmax - cs.Cmid);
        C = k0 + t * k1 / (1.f - k2 * t);
    }
    const Rgb rgb = oklabToLinearSrgb ({ L, C * a_, C * b_ });
    red = srgbTransfer (rgb.r);
    green = srgbTransfer (rgb.g);
    blue = srgbTransfer (rgb.b);
}

juce::Colour colourFromOkhsl (int hue, int saturation, int lightness, int alpha) noexcept
{
    float r = 0, g = 0, b = 0;
    // 100 / 100 and 0 / 100 are exact in float, so full and zero lightness hit the equality tests
    // for white and black.
    okhslToSrgb ((float) hue / 360.0f, (float) saturation / 100.0f, (float) lightness / 100.0f, r, g, b);
    const auto a = (juce::uint8) juce::jlimit (0, 255, alpha);
    return juce::Colour (channelByte (r), channelByte (g), channelByte (b), a);
}

//==================================================================================================
ColorScheme::ColorScheme (const juce::File& folder) : schemeFolder (folder)
{
    namespace c = ColorSchemeIds;
    const juce::Colour black (0xff000000), white (0xffffffff), grey (0xff808080), green (0xff008000), red (0xffff0000);
    // The table is keyed by text, so built-in ids and the id attributes read from files meet in
    // the same entries.
    auto set = [this] (const juce::Identifier& id, juce::Colour colour) { setColour (id.toString(), colour); };
    set (c::dispbackground, white);
    // The cast selects the overload that takes a byte, 170 of 255 being two thirds opaque; a plain
    // int would be ambiguous with the float overload.
    set (c::dispruler, black.withAlpha ((juce::uint8) 170));
    set (c::dispsignal, red);
    set (c::dispzebrastripe, grey.withAlpha ((juce::uint8) 13));
    set (c::disphinttext, juce::Colour (0xffffa500));
    set (c::invaliddata, juce::Colour (0xffdc2828));
    set (c::handle, black);
    set (c::bandwidthfill, green.withAlpha ((juce::uint8) 26));
    set (c::bandwithfilldisabled, black.withAlpha ((juce::uint8) 13));
    set (c::mouseguidebackground, white.withAlpha ((juce::uint8) 191));
    set (c::mouseguideforeground, juce::Colour (0xffc8281e));
    set (c::scrollbarrail, juce::Colour (0xffc8c8c8));
    set (c::scrollbarhandle, juce::Colour (0xff404040));
    set (c::scrollbarhandleselected, juce::Colour (0xffc86400));
    set (c::scrollbarinternal, black.withAlpha ((juce::uint8) 64));
    set (c::backgroundbottommost, grey);
    set (c::backgroundbottom, juce::Colour (0xff9e9e9e));
    set (c::backgroundmiddle, juce::Colour (0xffbebebe));
    set (c::backgroundtop, juce::Colour (0xffdcdcdc));
    set (c::backgroundtopmost, white);
    set (c::textmain, juce::Colour (0xff141414));
    set (c::buttoncontent, juce::Colour (0xff141414));
    set (c::texttitle, juce::Colour (0xff202020));
    setColourOkhsl (c::selectionmain.toString(), 68, 100, 76, 255);
    setColourOkhsl (c::selectionglow.toString(), 68, 100, 76, 89);
    set (c::selectiondisabled, grey);
    set (c::selectionlist, green.interpolatedWith (white, 0.5f));
    set (c::calloutoutline, black.withAlpha ((juce::uint8) 64));
    set (c::sliderhandlearea, black.withAlpha ((juce::uint8) 51));
    set (c::displaydragrect, white.withAlpha ((juce::uint8) 102));
    set (c::displaydragrectframe, black.withAlpha ((juce::uint8) 102));
    set (c::presettext, black);
    set (c::presetbackground, white);
    set (c::thresholdflag, black);
    set (c::thresholdtext, white);
    set (c::xfadearea, grey.withAlpha ((juce::uint8) 26));
    set (c::dynamiclevellines, juce::Colour (0xff555555));
    // Alpha is the top byte in this constructor, so this grey has alpha 0xaf, 175 of 255, and lets
    // the background show through.
    set (c::outsidethresholdarea, juce::Colour (0xaf8c8c8c));
    set (c::hysteresisarea, grey.withAlpha ((juce::uint8) 128));
    set (c::hysteresistext, black.withAlpha ((juce::uint8) 102));
    set (c::triggerfill, red.withAlpha ((juce::uint8) 26));
    set (c::waveformfill, red.withAlpha ((juce::uint8) 153));
    set (c::waveformfillinactive, juce::Colour (0xff969696));
    set (c::waveformbackgroundinactive, juce::Colour (0xaf8c8c8c));
    set (c::waveformfadefill, green.withAlpha ((juce::uint8) 51));
    set (c::fftpre, juce::Colour (0xff0000ff));
    set (c::fftpost, red);
    set (c::triggersignal, red);
    set (c::filtersum, green);
    set (c::popupbackground, white);
    set (c::popuptext, black);
    set (c::tooltipbackground, juce::Colour (0xffffe8be));
    set (c::tooltiptext, black);
}

void ColorScheme::setColour (const juce::String& id, juce::Colour colour)
{
    colours[id] = colour;
}

void ColorScheme::setDefaultColour (const juce::String& id, juce::Colour colour)
{
    // emplace leaves an existing entry alone, so a built-in colour or one from a file is kept.
    colours.emplace (id, colour);
}

void ColorScheme::setDefaultColourOkhsl (const juce::String& id, int hue, int saturation, int lightness)
{
    // Tests first so that the conversion is skipped when its result would be dropped.
    if (! hasColour (id))
        setColour (id, colourFromOkhsl (hue, saturation, lightness, 255));
}

void ColorScheme::setColourOkhsl (const juce::String& id, int hue, int saturation, int lightness, int alpha)
{
    setColour (id, colourFromOkhsl (hue, saturation, lightness, alpha));
}

juce::Colour ColorScheme::getColour (const juce::String& id, const juce::String& fallbackId) const
{
    if (auto it = colours.find (id); it != colours.end())
        return it->second;
    // The fallback is looked up once and has no fallback of its own. find is used because indexing
    // the map would insert missing ids and is not possible in a const method.
    if (fallbackId.isNotEmpty())
        if (auto it = colours.find (fallbackId); it != colours.end())
            return it->second;
    return juce::Colour (0x00000000);
}

int ColorScheme::getSchemeNames (juce::StringArray& names) const
{
    // Returns before the list is cleared, which keeps the caller's names when there is no folder.
    if (schemeFolder.getFullPathName().isEmpty() || ! schemeFolder.isDirectory())
        return 0;
    names.clearQuick();
    for (const auto& file : schemeFolder.findChildFiles (juce::File::findFiles, false, "*.xml"))
        names.add (file.getFileNameWithoutExtension());
    // Directory order is not defined, so the names are sorted; natural order puts "Scheme 2"
    // before "Scheme 10".
    std::sort (names.begin(), names.end(),
               [] (const juce::String& a, const juce::String& b) { return a.compareNatural (b, false) < 0; });
    return names.size();
}

bool ColorScheme::loadSchemeFile (const juce::String& schemeName)
{
    // Only a plain name inside the scheme folder: "guicolorscheme" comes from the settings file,
    // and a name with folder parts would read any XML file of the machine.
    if (schemeName.isEmpty() || schemeName == "." || schemeName == ".." || schemeName.containsAnyOf ("/\\")
        || schemeFolder.getFullPathName().isEmpty())
        return false;
    const auto file = schemeFolder.getChildFile (schemeName + ".xml");
    // Checks the resolved path as well as the text of the name: the file must sit directly in the
    // scheme folder.
    if (file.getParentDirectory() != schemeFolder || ! file.existsAsFile())
        return false;
    const auto size = file.getSize();
    if (size <= 0 || size > maxFileBytes)
        return false;

    juce::MemoryBlock bytes;
    {
        juce::FileInputStream in (file);
        // Asks for one byte more than allowed, so a file that grew after its size was checked is
        // noticed and refused, not cut off. The inner scope closes the file before parsing.
        if (! in.openedOk() || in.readIntoMemoryBlock (bytes, (ssize_t) maxFileBytes + 1) > (size_t) maxFileBytes)
            return false;
    }
    return loadSchemeData (bytes.getData(), bytes.getSize());
}

bool ColorScheme::loadSchemeData (const void* data, size_t size)
{
    // The size is checked again because this method is also called directly with data that did not
    // come from a file.
    if (data == nullptr || size == 0 || size > (size_t) maxFileBytes)
        return false;
    const char* text = static_cast<const char*> (data);
    size_t length = size;
    // The casts matter: where char is signed, 0xef would be read as -17 and the mark would not be
    // recognised.
    if (length >= 3 && (juce::uint8) text[0] == 0xef && (juce::uint8) text[1] == 0xbb && (juce::uint8) text[2] == 0xbf)
    {
        text += 3; // a byte-order mark
        length -= 3;
    }
    const auto root = readXmlText (text, length, maxFileDepth);
    if (! root.isValid() || root.getNumChildren() == 0)
        return false;

    namespace c = ColorSchemeIds;
    // Each child of the root is taken as a colour whatever its element name, and unknown ids are
    // stored too. When an id occurs twice, the later entry wins.
    for (const auto& entry : root)
    {
        const auto id = entry[c::id].toString();
        // The presence of ok_h alone decides the form; r, g and b of such an entry are ignored.
        if (entry.hasProperty (c::ok_h))
        {
            setColourOkhsl (id, readInteger (entry, c::ok_h), readInteger (entry, c::ok_s), readInteger (entry, c::ok_l),
                            readInteger (entry, c::a));
        }
        else
        {
            // Keeps the low eight bits, so 256 becomes 0 and 300 becomes 44, whereas the alpha of
            // an Okhsl entry is clamped and 300 becomes 255.
            auto byte = [&] (const juce::Identifier& name) { return (juce::uint8) (parseInteger (entry[name].toString()) & 0xff); };
            setColour (id, juce::Colour (byte (c::r), byte (c::g), byte (c::b), byte (c::a)));
        }
    }
    return true;
}

void ColorScheme::fillComboBox (juce::ComboBox& box) const
{
    box.clear();
    juce::StringArray names;
    getSchemeNames (names);
    // Ids start at 1 because a combo box uses 0 for no selection. An empty name is skipped but
    // still uses up its number, so ids keep matching list positions.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            box.addItem (names[i], i + 1);
}
} // namespace kesh
