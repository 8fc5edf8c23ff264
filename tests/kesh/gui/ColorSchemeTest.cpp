// Colour schemes: built-in colours and lookups, Okhsl, scheme files (lenient values, strict and
// bounded reading, plain names only), listing and the scheme chooser.
#include "kesh/gui/ColorScheme.h"

#include "GuiTestSupport.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

namespace
{
juce::File folderOf (const testutil::TempFolder& t) { return juce::File (juce::String (t.path().string())); }

// A failed assertion leaves only this helper; the calling test carries on. The text is written as
// UTF-8 without a byte order mark.
void write (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
}

juce::String schemeWith (const juce::String& entries)
{
    return "<?xml version=\"1.0\"?>\n<colorscheme>" + entries + "</colorscheme>";
}
} // namespace

TEST (ColorScheme, IdentifiersAreTheirOwnTexts)
{
    // Stops here on a wrong count, because index 63 is read below. The sampled positions catch an
    // id inserted or moved before them.
    ASSERT_EQ (ColorSchemeIds::count(), 64);
    EXPECT_EQ (ColorSchemeIds::all()[0]->toString(), "colorscheme");
    EXPECT_EQ (ColorSchemeIds::all()[9]->toString(), "ok_l");
    EXPECT_EQ (ColorSchemeIds::all()[18]->toString(), "bandwithfilldisabled");
    EXPECT_EQ (ColorSchemeIds::all()[63]->toString(), "widgetrail");
}

// Lookups, defaults, Okhsl and file entries: each case one line of expectations.
TEST (ColorScheme, LookupsDefaultsOkhslAndFileEntries)
{
    testutil::TempFolder tmp;
    const auto folder = folderOf (tmp);

    {
        kesh::ColorScheme s (folder);
        EXPECT_EQ (s.getColour ("popuptext").getARGB(), 0xff000000u);
        // This id has no colour of its own yet, so the second id supplies it. The defaults set
        // further down take effect for the same reason.
        EXPECT_EQ (s.getColour ("widgetrail", "backgroundbottom").getARGB(), 0xff9e9e9eu);
        EXPECT_EQ (s.getColour ("nosuchid").getARGB(), 0x00000000u);
        // Unknown ids give transparent black, even when the fallback is unknown too.
        EXPECT_EQ (s.getColour ("nosuchid", "nosuchfallback").getARGB(), 0x00000000u);
        EXPECT_EQ (s.getColour ("selectionmain").getARGB(), 0xffffa52au);
        // The same red, green and blue as the main selection colour, with alpha 0x59, 89 of 255.
        EXPECT_EQ (s.getColour ("selectionglow").getARGB(), 0x59ffa52au);
        EXPECT_EQ (s.getColour ("selectionlist").getARGB(), 0xff7fbf7fu);
        EXPECT_EQ (s.getColour ("dispruler").getARGB(), 0xaa000000u);

        s.setDefaultColour ("textmain", juce::Colour (0xff123456));
        EXPECT_EQ (s.getColour ("textmain").getARGB(), 0xff141414u); // a default never replaces
        s.setColour ("textmain", juce::Colour (0xff123456));
        EXPECT_EQ (s.getColour ("textmain").getARGB(), 0xff123456u);
        s.setDefaultColourOkhsl ("widgetrail", 68, 100, 76);
        EXPECT_EQ (s.getColour ("widgetrail").getARGB(), 0xffffa52au);
        // The first default has already given the id a colour, so this black one must change
        // nothing.
        s.setDefaultColourOkhsl ("widgetrail", 0, 0, 0);
        EXPECT_EQ (s.getColour ("widgetrail").getARGB(), 0xffffa52au);
        EXPECT_EQ (s.getColour ("TextMain").getARGB(), 0u); // ids are case-sensitive
    }

    struct Case
    {
        const char* entries;
        const char* id;
        // Packed as alpha, red, green, blue: a 6, r 9, g 8, b 7 is 0x06090807.
        juce::uint32 expected;
    };
    // Plain channels keep their low eight bits, so 256 becomes 0 and -1 becomes 255, while alpha
    // beside Okhsl values is clamped: 300 to 255, -4 to 0. Numbers are read as far as they go:
    // "12abc" is 12, " 7" is 7 and "z" is 0. A missing attribute counts as 0, which makes a colour
    // without "a" transparent. For a repeated id the last entry wins, whatever its element is
    // called.
    const Case cases[] = {
        { R"(<color id="textmain" r="255" g="0" b="0"/>)", "textmain", 0x00ff0000 },             // missing "a"
        { R"(<color id="x" ok_h="68" ok_s="100" ok_l="76" a="255"/>)", "x", 0xffffa52a },
        { R"(<color id="x" ok_h="68" ok_s="100" ok_l="100" a="255"/>)", "x", 0xffffffff },
        { R"(<color id="x" ok_h="68" ok_s="100" ok_l="0" a="255"/>)", "x", 0xff000000 },
        { R"(<color id="x" r="256" g="0" b="0" a="255"/>)", "x", 0xff000000 },
        { R"(<color id="x" r="-1" g="0" b="0" a="255"/>)", "x", 0xffff0000 },
        { R"(<color id="x" r="12abc" g=" 7" b="z" a="255"/>)", "x", 0xff0c0700 },
        { R"(<color id="x" ok_h="68" ok_s="100" ok_l="76" a="300"/>)", "x", 0xffffa52a },
        { R"(<color id="x" ok_h="68" ok_s="100" ok_l="76" a="-4"/>)", "x", 0x00ffa52a },
        { R"(<color id="x" r="1" g="2" b="3" a="4"/><other id="x" r="9" g="8" b="7" a="6"/>)", "x", 0x06090807 },
        { R"(<color id="x" R="1" g="2" b="3" a="255"/>)", "x", 0xff000203 },                       // names are case-sensitive
    };
    for (const auto& c : cases)
    {
        // A new scheme for each case, so that no colour from the previous one can satisfy the
        // check; the file itself is overwritten.
        kesh::ColorScheme s (folder);
        write (folder.getChildFile ("case.xml"), schemeWith (c.entries));
        EXPECT_TRUE (s.loadSchemeFile ("case")) << c.entries;
        EXPECT_EQ (s.getColour (c.id).getARGB(), c.expected) << c.entries;
    }
}

TEST (ColorScheme, FilesThatLoadNothing)
{
    testutil::TempFolder tmp;
    const auto folder = folderOf (tmp);
    write (folder.getChildFile ("empty.xml"), "<colorscheme/>");
    write (folder.getChildFile ("text.xml"), "<colorscheme>only text</colorscheme>");
    write (folder.getChildFile ("broken.xml"), "<colorscheme><color id=\"textmain\" r=\"1\"");
    write (folder.getChildFile ("notxml.xml"), "textmain = red");
    // A directory carrying a scheme file's name: it exists, but there is nothing to read.
    folder.getChildFile ("folder.xml").createDirectory();
    folder.getChildFile ("sub").createDirectory();
    // This file and the one beside the folder hold valid entries that would turn the colour red.
    // Refusing them therefore has to come from the name, not from the content.
    write (folder.getChildFile ("sub/x.xml"), schemeWith (R"(<color id="textmain" r="255" a="255"/>)"));
    write (folder.getParentDirectory().getChildFile ("outside.xml"), schemeWith (R"(<color id="textmain" r="255" a="255"/>)"));

    // Truncated UTF-8, 10,000-deep nesting and 20 MB: refused at once.
    {
        juce::MemoryBlock truncated;
        const juce::String head = "<colorscheme><color id=\"textmain\" r=\"1\" a=\"255\" note=\"";
        truncated.append (head.toRawUTF8(), head.getNumBytesAsUTF8());
        // The first two bytes of a three-byte UTF-8 sequence; the quote that follows is no
        // continuation byte. The file is put together as raw bytes and written unconverted, so the
        // broken sequence reaches the disk as it is.
        const unsigned char partial[] = { 0xe2, 0x82 };
        truncated.append (partial, sizeof (partial));
        // 17 is the length of this literal without its terminating zero, which must not end up in
        // the file.
        truncated.append ("\"/></colorscheme>", 17);
        ASSERT_TRUE (folder.getChildFile ("truncated.xml").replaceWithData (truncated.getData(), truncated.getSize()));

        juce::String deep;
        for (int i = 0; i < 10000; ++i)
            deep << "<a>";
        deep << "<color id=\"textmain\" r=\"1\" a=\"255\"/>";
        for (int i = 0; i < 10000; ++i)
            deep << "</a>";
        write (folder.getChildFile ("deep.xml"), deep);

        juce::String big = "<colorscheme><color id=\"textmain\" r=\"1\" a=\"255\"/><!--";
        // 20 << 20 is 20,971,520 characters. They sit in an XML comment behind a small entry, so
        // the file is large without being malformed.
        big << juce::String::repeatedString ("x", 20 << 20) << "--></colorscheme>";
        write (folder.getChildFile ("big.xml"), big);
    }

    // One scheme takes all the names in turn, so a colour changed by any refused file would still
    // be there to see.
    kesh::ColorScheme s (folder);
    const auto before = s.getColour ("textmain");
    // Taken after the files are written, so the limit of 1000 ms covers just the sixteen load
    // attempts together.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (const char* name : { "empty", "text", "broken", "notxml", "folder", "missing", "", "truncated", "deep", "big",
                              "../outside", "sub/x", "sub\\x", ".", "..", "/tmp/x" })
    {
        EXPECT_FALSE (s.loadSchemeFile (name)) << name;
        EXPECT_EQ (s.getColour ("textmain"), before) << name;
    }
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0); // no slow parse of any of them
}

TEST (ColorScheme, ListingLoadingAndTheChooser)
{
    testutil::TempFolder tmp;
    const auto folder = folderOf (tmp);
    const auto entry = schemeWith (R"(<color id="textmain" r="1" g="2" b="3" a="255"/>)");
    // The names test the order: letter case is ignored and digits compare as numbers, so B9 comes
    // before b10. Only the last extension is removed, which leaves "deep.blue" whole.
    for (const char* name : { "b10.xml", "B9.xml", "a.xml", "deep.blue.xml" })
        write (folder.getChildFile (name), entry);
    // Neither another extension nor a directory ending in .xml may be listed, so the count stays
    // at 4.
    write (folder.getChildFile ("notes.txt"), "x");
    folder.getChildFile ("x.xml").createDirectory();

    kesh::ColorScheme s (folder);
    // The old entry must disappear: a successful listing replaces the array's contents instead of
    // adding to them.
    juce::StringArray names { "stale" };
    EXPECT_EQ (s.getSchemeNames (names), 4);
    EXPECT_EQ (names, juce::StringArray ({ "a", "B9", "b10", "deep.blue" }));
    EXPECT_TRUE (s.loadSchemeFile ("deep.blue"));
    EXPECT_EQ (s.getColour ("textmain").getARGB(), 0xff010203u);

    juce::ComboBox box;
    // Filling must remove this item too. The new ids start at 1, since a JUCE combo box reserves 0
    // for no selection.
    box.addItem ("old", 7);
    s.fillComboBox (box);
    ASSERT_EQ (box.getNumItems(), 4);
    EXPECT_EQ (box.getItemText (0), "a");
    EXPECT_EQ (box.getItemId (0), 1);
    EXPECT_EQ (box.getItemText (1), "B9");
    EXPECT_EQ (box.getItemId (1), 2);
    EXPECT_EQ (box.getItemText (2), "b10");
    EXPECT_EQ (box.getItemId (2), 3);

    // A folder that does not exist: 0 and the list left as it was.
    kesh::ColorScheme none (folder.getChildFile ("missing"));
    EXPECT_EQ (none.getSchemeNames (names), 0);
    EXPECT_EQ (names.size(), 4);
}

TEST (ColorScheme, OkhslReference)
{
    float r = 0, g = 0, b = 0;
    // This function takes hue, saturation and lightness as fractions, where the scheme's own
    // setter takes 68, 100 and 76. The result is the same orange, 255, 165, 42.
    kesh::okhslToSrgb (68.0f / 360.0f, 1.0f, 0.76f, r, g, b);
    // 0.004 is about one step of an 8-bit channel, and the 0.002 below about half a step.
    EXPECT_NEAR (r, 1.0f, 0.004f);
    EXPECT_NEAR (g, 165.0f / 255.0f, 0.002f);
    EXPECT_NEAR (b, 42.0f / 255.0f, 0.002f);
    // Grey at zero saturation: equal channels.
    kesh::okhslToSrgb (0.3f, 0.0f, 0.5f, r, g, b);
    EXPECT_NEAR (r, g, 1e-4f);
    EXPECT_NEAR (g, b, 1e-4f);
}
