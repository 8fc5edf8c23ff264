// The envelope colour vocabulary and its built-in defaults in a colour scheme; the product's
// shipped schemes "bright" and "dark" and how they reach the scheme folder.
#include "kesh/gui/ColorScheme.h"
#include "lumiro/gui/EnvelopeColorIds.h"
#include "lumiro/gui/LumiroColorSchemes.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

namespace
{
juce::File folderOf (const testutil::TempFolder& t) { return juce::File (juce::String (t.path().string())); }

TEST (EnvelopeColours, VocabularyInDeclarationOrder)
{
    ASSERT_EQ (EnvelopeColorIds::count(), 30);
    EXPECT_EQ (EnvelopeColorIds::all()[0]->toString(), "envvolume");
    EXPECT_EQ (EnvelopeColorIds::all()[23]->toString(), "saturationisolines");
    EXPECT_EQ (EnvelopeColorIds::all()[29]->toString(), "reflections");
    EXPECT_EQ (EnvelopeColorIds::peqaenablebutton, juce::Identifier ("peqaenablebutton"));
}

TEST (EnvelopeColours, DefaultsFillEveryIdAndKeepHeldColours)
{
    testutil::TempFolder tmp;
    kesh::ColorScheme scheme (folderOf (tmp));
    scheme.setColour ("widgetrail", juce::Colour (0xff102030));
    scheme.setColour ("envdensity", juce::Colour (0xff405060));
    addEnvelopeColourDefaults (scheme);

    // Every id resolves to its own opaque colour, never to a fallback.
    for (int i = 0; i < EnvelopeColorIds::count(); ++i)
    {
        const juce::String id = EnvelopeColorIds::all()[i]->toString();
        EXPECT_TRUE (scheme.hasColour (id)) << id;
        EXPECT_EQ (scheme.getColour (id, "textmain").getAlpha(), 255) << id;
    }
    EXPECT_EQ (scheme.getColour ("widgetrail").getARGB(), 0xff102030u);  // held
    EXPECT_EQ (scheme.getColour ("envdensity").getARGB(), 0xff405060u);  // held

    kesh::ColorScheme fresh (folderOf (tmp));
    addEnvelopeColourDefaults (fresh);
    // Spot values of the published Okhsl conversion (double precision), and the two ARGB entries.
    struct Spot { const char* id; juce::uint8 r, g, b; };
    const Spot spots[] = {
        { "envvolume", 224, 0, 3 },           // 29, 100, 50
        { "envdensity", 0, 119, 218 },        // 253, 100, 50
        { "envlowcutpoles", 0, 128, 64 },     // 152, 100, 45
        { "peqaenablebutton", 36, 182, 164 }, // 182, 90, 65
        { "peqbenablebutton", 153, 188, 0 },  // 122, 100, 70
        { "envfxlowfreq", 83, 0, 250 },       // 280, 100, 40
        { "saturationisolines", 195, 0, 189 },// 330, 100, 50
        { "phasedistenablebutton", 255, 82, 165 }, // 355, 100, 65
        { "envbalance", 0, 134, 151 },        // 210, 100, 50
        { "widgetrail", 0xb4, 0xb4, 0xb4 },
        { "reflections", 0xe6, 0x91, 0x00 },
    };
    for (const Spot& s : spots)
    {
        const juce::Colour c = fresh.getColour (s.id);
        EXPECT_NEAR (c.getRed(), s.r, 1) << s.id;
        EXPECT_NEAR (c.getGreen(), s.g, 1) << s.id;
        EXPECT_NEAR (c.getBlue(), s.b, 1) << s.id;
        EXPECT_EQ (c.getAlpha(), 255) << s.id;
    }
}

TEST (EnvelopeColours, SchemeFileLaidOverTheDefaultsWins)
{
    testutil::TempFolder tmp;
    const juce::File folder = folderOf (tmp);
    folder.getChildFile ("Mine.xml").replaceWithText (
        R"(<colorscheme><color id="envvolume" r="1" g="2" b="3" a="255"/></colorscheme>)");
    folder.getChildFile ("Other.xml").replaceWithText (
        R"(<colorscheme><color id="textmain" r="1" g="2" b="3" a="255"/></colorscheme>)");
    struct Case { const char* file; juce::uint32 volume; };
    for (const Case& c : { Case { "Mine", 0xff010203u }, Case { "Other", kesh::colourFromOkhsl (29, 100, 50, 255).getARGB() } })
    {
        kesh::ColorScheme scheme (folder);
        addEnvelopeColourDefaults (scheme);
        ASSERT_TRUE (scheme.loadSchemeFile (c.file));
        EXPECT_EQ (scheme.getColour ("envvolume").getARGB(), c.volume) << c.file;
    }
}

/** Every colour id the editor looks up: the framework's and the product's. */
juce::StringArray editorColourIds()
{
    juce::StringArray ids;
    for (int i = 10; i < ColorSchemeIds::count(); ++i) // after the ten words of the file format
        ids.add (ColorSchemeIds::all()[i]->toString());
    for (int i = 0; i < EnvelopeColorIds::count(); ++i)
        ids.add (EnvelopeColorIds::all()[i]->toString());
    return ids;
}

/** The ids a scheme text sets. */
juce::StringArray idsOf (const juce::String& text)
{
    juce::StringArray ids;
    if (auto xml = juce::XmlDocument::parse (text))
        for (auto* e : xml->getChildIterator())
            ids.add (e->getStringAttribute ("id"));
    return ids;
}

TEST (ShippedSchemes, BrightIsTheBuiltInColoursAndDarkSetsEveryOneOfThem)
{
    testutil::TempFolder tmp;
    EXPECT_EQ (getShippedSchemeNames(), juce::StringArray ({ "bright", "dark" }));
    EXPECT_TRUE (getShippedSchemeText ("other").isEmpty());

    // "bright" written out is what the editor shows with no scheme file at all.
    kesh::ColorScheme builtIn (folderOf (tmp)), bright (folderOf (tmp)), dark (folderOf (tmp));
    for (auto* s : { &builtIn, &bright, &dark })
        addEnvelopeColourDefaults (*s);
    ASSERT_TRUE (loadProductScheme (bright, "bright"));
    ASSERT_TRUE (loadProductScheme (dark, "dark"));
    const auto all = editorColourIds();
    for (const auto& id : all)
        EXPECT_EQ (bright.getColour (id).getARGB(), builtIn.getColour (id).getARGB()) << id;

    // Both files name every colour the editor draws (none keeps a bright colour in the dark),
    // and nothing else.
    for (const auto* name : { "bright", "dark" })
    {
        auto ids = idsOf (getShippedSchemeText (name));
        ids.sort (false);
        auto expected = all;
        expected.sort (false);
        EXPECT_EQ (ids, expected) << name;
    }
    // Dark is dark where the editor is largest, and its text stands out from it.
    for (const auto* id : { "dispbackground", "backgroundbottom", "backgroundmiddle", "backgroundtop", "popupbackground",
                            "presetbackground" })
        EXPECT_LT (dark.getColour (id).getPerceivedBrightness(), 0.3f) << id;
    for (const auto* id : { "textmain", "buttoncontent", "popuptext", "presettext", "dispruler" })
        EXPECT_GT (dark.getColour (id).getPerceivedBrightness(), 0.8f) << id;
}

TEST (ShippedSchemes, WrittenWhereMissingAndNeverOverAFileOfTheUser)
{
    testutil::TempFolder tmp;
    const auto folder = folderOf (tmp).getChildFile ("ColorSchemes");
    EXPECT_EQ (writeShippedSchemeFiles (folder), 2);
    EXPECT_EQ (folder.getChildFile ("bright.xml").loadFileAsString(), getShippedSchemeText ("bright"));
    EXPECT_EQ (folder.getChildFile ("dark.xml").loadFileAsString(), getShippedSchemeText ("dark"));
    EXPECT_EQ (writeShippedSchemeFiles (folder), 0);

    // The user's edit of "dark" stays, and it is what "dark" loads; a deleted "bright" comes back.
    const juce::String edited = R"(<colorscheme><color id="textmain" r="1" g="2" b="3" a="255"/></colorscheme>)";
    folder.getChildFile ("dark.xml").replaceWithText (edited);
    folder.getChildFile ("bright.xml").deleteFile();
    EXPECT_EQ (writeShippedSchemeFiles (folder), 1);
    EXPECT_EQ (folder.getChildFile ("dark.xml").loadFileAsString(), edited);
    kesh::ColorScheme scheme (folder);
    ASSERT_TRUE (loadProductScheme (scheme, "dark"));
    EXPECT_EQ (scheme.getColour ("textmain").getARGB(), 0xff010203u);
    EXPECT_EQ (scheme.getColour ("dispbackground").getARGB(), 0xffffffffu) << "the user's file, not the shipped one";

    // Where a shipped name is no readable scheme file (here a folder), the built-in copy stands in.
    folder.getChildFile ("dark.xml").deleteFile();
    folder.getChildFile ("dark.xml").createDirectory();
    EXPECT_EQ (writeShippedSchemeFiles (folder), 0);
    kesh::ColorScheme standIn (folder);
    ASSERT_TRUE (loadProductScheme (standIn, "dark"));
    EXPECT_LT (standIn.getColour ("dispbackground").getPerceivedBrightness(), 0.3f);
    EXPECT_FALSE (loadProductScheme (standIn, "missing"));
}
} // namespace
