// Host state and preset files: the document's shape, round trips, refusal of damaged or hostile
// input, numeric restoration, preset names, the Init preset and the file commands.
#include "ProcessorTestSupport.h"

#include "kesh/core/PluginDataFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

using keshtest::StubProcessor;

namespace
{
// Goes through the same call a host uses, so the bytes are the processor's own format: XML or
// binary, depending on how the stub was constructed.
juce::MemoryBlock save (kesh::PluginProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::String xmlOf (const juce::MemoryBlock& b)
{
    return juce::String::fromUTF8 (static_cast<const char*> (b.getData()), (int) b.getSize());
}

// The size leaves out the terminating zero, so a reader that relies on a terminator rather than on
// the length would run past the block.
juce::MemoryBlock blockOf (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// The path is set before the append because the processor acts on the command while it is being
// appended. The returned tree refers to the same node, so a caller can look for "error" on it as
// soon as this returns.
juce::ValueTree postCommand (kesh::PluginProcessor& p, const juce::Identifier& type, const juce::String& path)
{
    juce::ValueTree command (type);
    command.setProperty (kesh::ids::filepath, path, nullptr);
    p.getGuiEvents().appendChild (command, nullptr);
    return command;
}

// Every test starts and ends without stored presets or settings. TearDown runs after the locals of
// the test body are gone, so a processor declared in the body no longer exists when the folder is
// deleted.
class State : public ::testing::Test
{
protected:
    void SetUp() override { keshtest::resetUserData(); }
    void TearDown() override { keshtest::resetUserData(); }

    juce::File presets() const { return kesh::getPresetsFolder(); }
    // This folder lies beside "Kesh Tests", which is what resetUserData deletes, so files left
    // here outlive a test. Use a file name that no other test relies on being absent.
    juce::File scratch() const
    {
        auto f = keshtest::userDataFolder().getChildFile ("scratch");
        f.createDirectory();
        return f;
    }
};
} // namespace

TEST_F (State, SavedDocumentCarriesIdentityAndNoRunTimeValues)
{
    StubProcessor p;
    p.prepareToPlay (48000.0, 256);
    // Plants values that must not be saved at three depths: properties of the parameter node, a
    // property of a deeper child, and a whole child of the root.
    p.params.setProperty (kesh::ids::editorsopen, 1, nullptr);
    p.params.setProperty (kesh::ids::timestamp, 123.0, nullptr);
    p.pluginData.getChildWithName (kesh::ids::envvol).setProperty (kesh::ids::vd, 1, nullptr);
    p.pluginData.appendChild (juce::ValueTree (kesh::ids::vd), nullptr);

    const auto text = xmlOf (save (p));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // Parsed with JUCE's own XML reader instead of the framework's, so the document's shape is
    // judged independently of the code that will load it.
    auto doc = juce::ValueTree::fromXml (*juce::parseXML (text));
    EXPECT_EQ (doc.getType().toString(), "plugindata");
    EXPECT_EQ (doc[kesh::ids::magic].toString(), "Stubverb");
    EXPECT_EQ (doc[kesh::ids::version].toString(), "0.9.0");
    EXPECT_EQ (doc[kesh::ids::pluginversion].toString(), "2.4.1");
    for (auto type : { kesh::ids::guievents, kesh::ids::globalparams, kesh::ids::vd })
        EXPECT_FALSE (doc.getChildWithName (type).isValid()) << type.toString();
    EXPECT_FALSE (doc.getChildWithName (kesh::ids::envvol).hasProperty (kesh::ids::vd));
    const auto params = doc.getChildWithName (kesh::ids::params);
    for (auto id : { kesh::ids::wrappertype, kesh::ids::samplerate, kesh::ids::numinch, kesh::ids::numoutch,
                     kesh::ids::editorsopen, kesh::ids::timestamp, kesh::ids::presetundotimestamp })
        EXPECT_FALSE (params.hasProperty (id)) << id.toString();
    EXPECT_EQ (params[kesh::ids::progname].toString(), "Init");
}

TEST_F (State, XmlAndBinaryDocumentsRoundTrip)
{
    for (bool xml : { true, false })
    {
        StubProcessor a (xml);
        a.params.setProperty (kesh::ids::levelwet, -12.5, nullptr);
        // Holds what an XML attribute can lose: markup characters, both kinds of quote, non-ASCII
        // letters, and a line break and tab, which a parser turns into spaces unless they are
        // written as character references.
        a.params.setProperty (kesh::ids::presetdesc, juce::String::fromUTF8 ("Bright room, 1.10 & <\"Hall\"> 'é' €\r\n\t"), nullptr);
        // The length is given because the third byte is zero; a length taken from the string would
        // stop after two bytes.
        a.params.setProperty (kesh::ids::dat, juce::MemoryBlock ("\x01\x02\x00\xff", 4), nullptr);
        juce::ValueTree extra (kesh::ids::point);
        extra.setProperty (kesh::ids::timems, 250.0, nullptr);
        a.pluginData.getChildWithName (kesh::ids::envvol).appendChild (extra, nullptr);
        const auto first = save (a);
        EXPECT_EQ (xml, xmlOf (first).startsWith ("<?xml"));

        StubProcessor b (xml);
        b.setStateInformation (first.getData(), (int) first.getSize());
        // Saving again has to give identical bytes, which also covers the order of properties and
        // children. The checks after it show that the values really arrived and were not lost on
        // both sides alike.
        EXPECT_EQ (save (b), first) << xml;
        EXPECT_EQ ((double) b.params[kesh::ids::levelwet], -12.5);
        EXPECT_EQ (b.params[kesh::ids::presetdesc].toString(), a.params[kesh::ids::presetdesc].toString());
        ASSERT_NE (b.params[kesh::ids::dat].getBinaryData(), nullptr);
        EXPECT_EQ (*b.params[kesh::ids::dat].getBinaryData(), juce::MemoryBlock ("\x01\x02\x00\xff", 4));
        // One child comes from the default tree and one is the point added above; a load that
        // replaced or skipped children would give another count.
        EXPECT_EQ (b.pluginData.getChildWithName (kesh::ids::envvol).getNumChildren(), 2);
        EXPECT_FALSE (b.undoManager->canUndo()); // a host load clears the history
    }
}

TEST_F (State, DamagedForeignOrOversizedInputChangesNothing)
{
    StubProcessor source;
    const auto xml = save (source);
    StubProcessor binarySource (false);
    const auto binary = save (binarySource);

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    cases.emplace_back ("empty", juce::MemoryBlock());
    cases.emplace_back ("xml prefix only", blockOf ("<?xm"));
    cases.emplace_back ("wrong magic", blockOf (xmlOf (xml).replace ("magic=\"Stubverb\"", "magic=\"Other\"")));
    // The one case that is well formed and carries the right magic. It passes the reader and is
    // turned down by checkPluginDataVersion, which is why the magic check further down excepts it
    // by name.
    cases.emplace_back ("newer version", blockOf (xmlOf (xml).replace ("pluginversion=\"2.4.1\"", "pluginversion=\"2.5.0\"")));
    cases.emplace_back ("byte-order mark", blockOf (juce::String::fromUTF8 ("\xef\xbb\xbf") + xmlOf (xml)));
    cases.emplace_back ("truncated xml", juce::MemoryBlock (xml.getData(), xml.getSize() / 2));
    cases.emplace_back ("entity declarations", blockOf ("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"y\">]><plugindata magic=\"Stubverb\"/>"));
    // 100000 nested elements, none of them closed: a parser that recursed for each level without a
    // limit could use up the stack before it noticed the missing end tags.
    std::string deep ("<?xml version=\"1.0\"?><plugindata magic=\"Stubverb\">");
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    cases.emplace_back ("deep xml", juce::MemoryBlock (deep.data(), deep.size()));
    // Each cut is shorter than the whole document, down to one missing only its last byte, so the
    // reader has to notice the end of the data wherever it falls.
    for (size_t cut : { (size_t) 1, (size_t) 7, binary.getSize() / 3, binary.getSize() - 1 })
        cases.emplace_back ("truncated binary " + std::to_string (cut), juce::MemoryBlock (binary.getData(), cut));
    {
        // A stream whose counts promise far more than it holds.
        juce::MemoryOutputStream s;
        s.writeString ("plugindata");
        s.writeCompressedInt (1);
        s.writeString ("magic");
        // The value claims 2147483647 bytes, yet the stream ends after its type byte. The claimed
        // size must be checked against what is left before anything is allocated.
        s.writeCompressedInt (0x7fffffff);
        s.writeByte (8);
        cases.emplace_back ("huge binary value", s.getMemoryBlock());
        juce::MemoryOutputStream t;
        t.writeString ("plugindata");
        t.writeCompressedInt (0);
        // No properties, then 2147483647 children and no data for the first: a loop that trusted
        // the count would go on long after the end of the stream.
        t.writeCompressedInt (0x7fffffff);
        cases.emplace_back ("huge child count", t.getMemoryBlock());
    }
    // The fixed seed gives the same junk on every run, so a failing "random" case can be repeated.
    // Sizes run from 1 to 4096 bytes.
    std::mt19937 rng (5);
    for (int i = 0; i < 20; ++i)
    {
        juce::MemoryBlock junk ((size_t) (rng() % 4096) + 1);
        for (size_t k = 0; k < junk.getSize(); ++k)
            junk[k] = (char) rng();
        cases.emplace_back ("random " + std::to_string (i), junk);
    }
    // A valid document followed by zeros up to 52428800 bytes, so its beginning alone gives no
    // ground for refusal.
    juce::MemoryBlock huge (50u << 20, true);
    memcpy (huge.getData(), xml.getData(), xml.getSize());
    cases.emplace_back ("50 MB", std::move (huge));

    StubProcessor p;
    // Made through the undo manager on purpose: a successful host load clears the history, so
    // canUndo staying true shows that a refused load stopped before that point.
    p.params.setProperty (kesh::ids::levelwet, -3.0, p.undoManager.get());
    const auto before = p.pluginData.toXmlString();
    for (const auto& [name, data] : cases)
    {
        p.setStateInformation (data.getData(), (int) data.getSize());
        EXPECT_EQ (p.pluginData.toXmlString(), before) << name;
        EXPECT_TRUE (p.undoManager->canUndo()) << name;
        EXPECT_TRUE (! kesh::PluginProcessor::hasValidMagic (kesh::readPluginDataDocument (data.getData(), data.getSize()))
                     || name == "newer version")
            << name;
    }

    // The same bytes as preset files: refused, reported, the program name kept.
    const auto file = scratch().getChildFile ("Bad.stubpreset");
    // Uses the same processor and the same snapshot as the first pass, so these checks also rely
    // on no command leaving a trace in the tree.
    for (const auto& [name, data] : cases)
    {
        if (data.getSize() > kesh::document::maxBytes)
        {
            // A sparse file of the same size: refused before it is read.
            file.replaceWithData (xml.getData(), xml.getSize());
            std::filesystem::resize_file (file.getFullPathName().toStdString(), data.getSize());
        }
        else
            file.replaceWithData (data.getData(), data.getSize());
        const auto command = postCommand (p, kesh::ids::loadprogram, file.getFullPathName());
        EXPECT_EQ (p.pluginData.toXmlString(), before) << name;
        EXPECT_TRUE (command.hasProperty ("error")) << name;
    }
    EXPECT_EQ (p.getProgramName (0), "Init");
}

TEST_F (State, LoadedDocumentsCannotRunCommandsOrChangeSharedSettings)
{
    const auto target = scratch().getChildFile ("written-by-a-file.stubpreset");
    const auto victim = scratch().getChildFile ("victim.stubpreset");
    StubProcessor source;
    auto text = xmlOf (save (source));
    // Inserts both nodes ahead of the parameters: two file commands, and shared settings with
    // values that differ from the current ones. The rest of the document stays valid, so the load
    // itself succeeds.
    text = text.replace ("<params", "<guievents><exportprogram filepath=\"" + target.getFullPathName() + "\"/>"
                                    "<loadprogram filepath=\"" + victim.getFullPathName() + "\"/></guievents>"
                                    "<globalparams guiscale=\"999.0\" initpresetcreated=\"0\" tuning=\"480\"/><params");
    const auto hostile = blockOf (text);
    // Makes sure the reader accepts the document with its command node still inside. Otherwise the
    // checks below would pass merely because nothing was loaded.
    ASSERT_TRUE (kesh::readPluginDataDocument (hostile.getData(), hostile.getSize()).getChildWithName (kesh::ids::guievents).isValid());

    StubProcessor p;
    const auto guiscale = p.globalParams[kesh::ids::guiscale];
    p.setStateInformation (hostile.getData(), (int) hostile.getSize());
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (p.globalParams[kesh::ids::guiscale], guiscale);
    EXPECT_NE (p.globalParams[kesh::ids::tuning].toString(), "480");
    EXPECT_EQ (p.guiEvents.getNumChildren(), 0);

    // As a preset file, through the editor's command: the same.
    victim.replaceWithData (hostile.getData(), hostile.getSize());
    postCommand (p, kesh::ids::loadprogram, victim.getFullPathName());
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (p.globalParams[kesh::ids::guiscale], guiscale);
    // The new name proves that the preset was loaded, so the unchanged settings come from leaving
    // those nodes out and not from refusing the file.
    EXPECT_EQ (p.getProgramName (0), "victim");
    // Undoing the load never replays a command.
    while (p.undoManager->canUndo())
        p.undoManager->undo();
    EXPECT_FALSE (target.exists());

    // A command appended through the undo manager runs once; a redo does not run it again.
    p.undoManager->beginNewTransaction();
    juce::ValueTree command (kesh::ids::exportprogram);
    command.setProperty (kesh::ids::filepath, target.getFullPathName(), nullptr);
    p.guiEvents.appendChild (command, p.undoManager.get());
    EXPECT_TRUE (target.existsAsFile());
    // The file is deleted first, so if it exists after the redo, the command has run a second
    // time.
    target.deleteFile();
    p.undoManager->undo();
    p.undoManager->redo();
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (p.guiEvents.getNumChildren(), 0);
}

TEST_F (State, NumbersComeBackOnlyWhereTheyWereNumbers)
{
    struct Case
    {
        const char* property; // "presetdesc" is text in the template, "levelwet" a number
        const char* text;
        // The type counts as much as the value: 12 is expected as an int, 0.5 as a double and
        // 3000000000 as an int64, because it exceeds 2147483647.
        juce::var expected;
    };
    // A text property becomes a number only if that number would be written in just the same way.
    // "1.10" would come back as 1.1 and "007" as 7, so both stay text, as does a number too large
    // for an int64. For levelwet, a number in the template, "1e3" is read as 1000 although it is
    // spelled differently.
    const Case cases[] = {
        { "presetdesc", "0.5", 0.5 },          { "presetdesc", "12", 12 },
        { "presetdesc", "-3", -3 },            { "presetdesc", "1-2", "1-2" },
        { "presetdesc", "1,5", "1,5" },        { "presetdesc", "1.10", "1.10" },
        { "presetdesc", "e", "e" },            { "presetdesc", "007", "007" },
        { "presetdesc", "2.5 dB", "2.5 dB" },  { "presetdesc", "", "" },
        { "presetdesc", "1234567890123456789012345678901234567890123456789012345678901234", "1234567890123456789012345678901234567890123456789012345678901234" },
        { "levelwet", "1e3", 1000.0 },         { "levelwet", "-7", -7 },
        { "presetdesc", "3000000000", (juce::int64) 3000000000LL },
        { "presetdesc", "-4294967296", (juce::int64) -4294967296LL },
        { "presetdesc", "99999999999999999999", "99999999999999999999" },
    };
    StubProcessor source;
    const auto original = xmlOf (save (source));
    for (const auto& c : cases)
    {
        StubProcessor p;
        // A fresh tree for each case keeps the value of an earlier row out of the next document.
        auto doc = juce::ValueTree::fromXml (*juce::parseXML (original));
        doc.getChildWithName (kesh::ids::params).setProperty (c.property, c.text, nullptr);
        const auto bytes = blockOf (doc.toXmlString());
        p.setStateInformation (bytes.getData(), (int) bytes.getSize());
        const auto& got = p.params[c.property];
        // A plain comparison of two vars may convert between text and number and would let "12"
        // pass for 12; this one also requires the same type.
        EXPECT_TRUE (got.equalsWithSameType (c.expected)) << c.property << " = \"" << c.text << "\" gave " << got.toString();
    }
}

TEST_F (State, MergeUpdatesByPositionAndAppendsWhatIsMissing)
{
    juce::ValueTree live (kesh::ids::plugindata), incoming (kesh::ids::plugindata);
    juce::ValueTree liveEnv (kesh::ids::envvol), inEnv (kesh::ids::envvol);
    live.appendChild (liveEnv, nullptr);
    incoming.appendChild (inEnv, nullptr);
    liveEnv.appendChild (juce::ValueTree (kesh::ids::point).setProperty (kesh::ids::timems, 1, nullptr), nullptr);
    for (int i = 0; i < 3; ++i)
        inEnv.appendChild (juce::ValueTree (kesh::ids::point).setProperty (kesh::ids::timems, 10 + i, nullptr), nullptr);
    // The live node has one point and the incoming one has three. The first is overwritten in
    // place, 1 becoming 10, and the points with 11 and 12 are appended; liveEnv must still be the
    // same node afterwards.
    kesh::mergePluginData (live, incoming, nullptr);
    ASSERT_EQ (liveEnv.getNumChildren(), 3);
    EXPECT_EQ ((int) liveEnv.getChild (0)[kesh::ids::timems], 10);
    EXPECT_EQ ((int) liveEnv.getChild (2)[kesh::ids::timems], 12);

    // The path has one entry for each level including the root: plugindata, envvol, point. Each
    // entry pairs a type with an index, so the second point ends in ("point", 1), and looking the
    // path up leads back to the same node.
    const auto path = kesh::getNodePath (liveEnv.getChild (1), live);
    ASSERT_EQ (path.size(), 3u);
    EXPECT_EQ (path[2], std::make_pair (juce::String ("point"), 1));
    EXPECT_EQ (kesh::findNodeByPath (path, live), liveEnv.getChild (1));
}

//==================================================================================================
TEST_F (State, PresetsAreNamedByTheirPlaceAndKeepTheBypass)
{
    StubProcessor source;
    source.params.setProperty (kesh::ids::levelwet, -20.0, nullptr);
    // The file stores bypass as off while the processor below has it on, so a load that took the
    // stored value over would show.
    source.params.setProperty (kesh::ids::bypass, false, nullptr);
    const auto bytes = save (source);
    const auto inRooms = presets().getChildFile ("Rooms").getChildFile ("Hall.stubpreset");
    inRooms.getParentDirectory().createDirectory();
    inRooms.replaceWithData (bytes.getData(), bytes.getSize());
    // The same bytes and file name in another place, so only the folder can account for the two
    // program names expected below.
    const auto outside = scratch().getChildFile ("Hall.stubpreset");
    outside.replaceWithData (bytes.getData(), bytes.getSize());

    StubProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.hostParams[0]->setValueNotifyingHost (1.0f);
    // Called by hand instead of waiting for the timer: this is the step that carries the host
    // parameter's value into the tree, and the ASSERT below confirms it.
    p.timerCallback(); // bypass on in the tree
    p.params.setProperty (kesh::ids::leveldry, -1.0, p.undoManager.get());
    ASSERT_TRUE ((bool) p.params[kesh::ids::bypass]);

    auto command = postCommand (p, kesh::ids::loadprogram, inRooms.getFullPathName());
    EXPECT_FALSE (command.hasProperty ("error"));
    // Inside the presets folder the name is the relative path without its extension; outside it,
    // as at the end of this test, only the file name remains.
    EXPECT_EQ (p.getProgramName (0), juce::String ("Rooms") + juce::File::getSeparatorString() + "Hall");
    EXPECT_EQ ((double) p.params[kesh::ids::levelwet], -20.0);
    EXPECT_TRUE ((bool) p.params[kesh::ids::bypass]);          // kept
    EXPECT_EQ (p.hostParams[0]->getValue(), 1.0f);              // no fade towards "off" started
    EXPECT_TRUE (p.undoManager->canUndo());                     // a preset load keeps the history
    EXPECT_NE ((juce::int64) p.params[kesh::ids::presetundotimestamp], 0);

    postCommand (p, kesh::ids::loadprogram, outside.getFullPathName());
    EXPECT_EQ (p.getProgramName (0), "Hall");
}

TEST_F (State, RefusedPresetKeepsTheNameAndFailedExportIsReported)
{
    StubProcessor source;
    // 3.0.0 packs to 196608, above the 132097 that the stub accepts, so the file is readable and
    // only its version speaks against it.
    const auto newer = blockOf (xmlOf (save (source)).replace ("pluginversion=\"2.4.1\"", "pluginversion=\"3.0.0\""));
    const auto file = presets().getChildFile ("Future.stubpreset");
    file.replaceWithData (newer.getData(), newer.getSize());

    StubProcessor p;
    auto command = postCommand (p, kesh::ids::loadprogram, file.getFullPathName());
    EXPECT_EQ (p.getProgramName (0), "Init");
    EXPECT_TRUE (command["error"].toString().contains ("newer")) << command["error"].toString();
    EXPECT_EQ (p.getLastFileError(), command["error"].toString());

    // Four paths that can't be written: one in a folder that does not exist, one that is itself a
    // folder, an empty one and a relative one.
    for (const auto& path : { scratch().getChildFile ("missing").getChildFile ("x.stubpreset").getFullPathName(),
                              scratch().getFullPathName(), juce::String(), juce::String ("relative.stubpreset") })
    {
        auto failed = postCommand (p, kesh::ids::exportprogram, path);
        EXPECT_TRUE (failed.hasProperty ("error")) << path;
    }
    // An error alone would not rule out that the file was also written, relative to the working
    // directory.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative.stubpreset").exists());

    // The counterpart to the failures: the same command with an absolute path in an existing
    // folder reports nothing and writes the file.
    const auto good = scratch().getChildFile ("Mine.stubpreset");
    auto ok = postCommand (p, kesh::ids::exportprogram, good.getFullPathName());
    EXPECT_FALSE (ok.hasProperty ("error"));
    EXPECT_TRUE (good.existsAsFile());
}

TEST_F (State, InitPresetIsWrittenOnceAndLoadedByNewInstances)
{
    const auto init = presets().getChildFile ("Init.stubpreset");
    {
        // Constructing the processor is enough to write the preset and set the flag; no command is
        // posted and no message loop runs.
        StubProcessor first;
        ASSERT_TRUE (init.existsAsFile());
        EXPECT_TRUE ((bool) first.globalParams[kesh::ids::initpresetcreated]);
        EXPECT_FALSE (first.undoManager->canUndo());
        EXPECT_TRUE (first.initPresetState.isValid());

        // The user saves their own Init over it.
        first.params.setProperty (kesh::ids::presetdesc, "my start", nullptr);
        postCommand (first, kesh::ids::exportprogram, init.getFullPathName());
    }
    // Taken after the user's export, so an unchanged time further down shows that the second
    // instance read the file without writing it again.
    const auto written = init.getLastModificationTime();
    {
        StubProcessor second;
        EXPECT_EQ (second.params[kesh::ids::presetdesc].toString(), "my start");
        EXPECT_EQ (second.getProgramName (0), "Init");
        EXPECT_FALSE (second.undoManager->canUndo());
        // Loading the Init preset during construction does not count as a preset load by the user,
        // so there is neither an undo step nor a time stamp for it.
        EXPECT_EQ ((juce::int64) second.params[kesh::ids::presetundotimestamp], 0);
    }
    EXPECT_EQ (init.getLastModificationTime(), written);

    // Deleted later: not written again, new instances start from the defaults.
    init.deleteFile();
    // The file is missing just as on a first run, but the stored flag says it was created before,
    // and that decides against writing it again.
    StubProcessor third;
    EXPECT_FALSE (init.exists());
    EXPECT_EQ (third.params[kesh::ids::presetdesc].toString(), "");
}

TEST_F (State, FailedInitWriteLeavesTheFlagUnset)
{
    // A data folder whose "Presets" is a file: the Init preset cannot be written.
    const auto data = scratch().getChildFile ("data");
    data.createDirectory();
    // A plain file that takes the folder's name keeps the folder from being created, which fails
    // whatever rights the test runs with.
    data.getChildFile ("Presets").replaceWithText ("not a folder");
    {
        // Declared before the processor, so the path is in force during construction, and the
        // processor is destroyed before the variable is restored.
        keshtest::ScopedEnv env ("STUBVERB_DATA_PATH", data.getFullPathName());
        StubProcessor p;
        // The flag must stay off after a failed write; if it were set, later instances would take
        // the preset for deleted by the user and never write it.
        EXPECT_FALSE ((bool) p.globalParams[kesh::ids::initpresetcreated]);
        EXPECT_EQ (p.getProgramName (0), "Init");
    }
    // Once it can be written, the next instance writes it.
    data.getChildFile ("Presets").deleteFile();
    keshtest::ScopedEnv env ("STUBVERB_DATA_PATH", data.getFullPathName());
    StubProcessor p;
    EXPECT_TRUE (data.getChildFile ("Presets").getChildFile ("Init.stubpreset").existsAsFile());
    EXPECT_TRUE ((bool) p.globalParams[kesh::ids::initpresetcreated]);
}

TEST (PresetFileNames, SortNaturallyIgnoringCase)
{
    const char* sorted[] = { "Hall 2.stubpreset", "Hall 10.stubpreset", "hall 11.stubpreset", "Rooms/A.stubpreset", "B.xml" };
    // With equal base names the extension decides, so the order of two such files does not depend
    // on how the folder was listed.
    EXPECT_LT (kesh::compareFileNames ("A.stubpreset", "A.xml"), 0);
    // Only the last path component counts, after either kind of slash: by their folders "x" would
    // come after "a", but 2 sorts before 10 because digits are compared as numbers.
    EXPECT_LT (kesh::compareFileNames ("x/Hall 2.stubpreset", "a\\Hall 10.stubpreset"), 0);
    EXPECT_EQ (kesh::compareFileNames ("HALL.stubpreset", "hall.stubpreset"), 0);
    // The table is not one sorted list. The loop compares the first three names with each other;
    // the last two form a separate pair, since "A" would sort before the "Hall" names once its
    // folder is ignored.
    for (size_t i = 0; i + 1 < 3; ++i)
        EXPECT_LT (kesh::compareFileNames (sorted[i], sorted[i + 1]), 0) << sorted[i];
    EXPECT_LT (kesh::compareFileNames (sorted[3], sorted[4]), 0);
}

TEST_F (State, WhatABinaryStateLoadsCanAlwaysBeSavedAndReadBack)
{
    StubProcessor source (false);
    auto tree = juce::ValueTree::readFromData (save (source).getData(), save (source).getSize());
    ASSERT_TRUE (tree.isValid());
    // The binary format can hold any text as a name, but XML allows neither a tilde nor a space in
    // one. Kept as they are, these names would make the XML saved below unreadable.
    tree.getChildWithName (kesh::ids::params).setProperty ("odd~name", 1, nullptr);
    tree.appendChild (juce::ValueTree ("odd child"), nullptr);
    juce::MemoryOutputStream odd;
    tree.writeToStream (odd);

    StubProcessor p; // saves XML
    p.setStateInformation (odd.getData(), (int) odd.getDataSize());
    EXPECT_FALSE (p.params.hasProperty ("odd~name"));
    // Saves as XML what was loaded as binary and reads it back, so the names dropped on loading
    // are shown not to break the other format.
    const auto saved = save (p);
    EXPECT_TRUE (kesh::PluginProcessor::hasValidMagic (kesh::readPluginDataDocument (saved.getData(), saved.getSize())));

    // Texts that are not UTF-8 are refused whole.
    juce::MemoryOutputStream bad;
    bad.writeString ("plugindata");
    bad.writeCompressedInt (1);
    bad.write ("magic\0", 6);
    // The length is honest: one type byte and the seven bytes written next make 8. The only flaw
    // is the byte 0xba, which UTF-8 allows only after a lead byte.
    bad.writeCompressedInt (8);
    bad.writeByte (5);
    bad.write ("Lumir\xba\0", 7);
    bad.writeCompressedInt (0);
    EXPECT_FALSE (kesh::readPluginDataDocument (bad.getData(), bad.getDataSize()).isValid());
}

TEST (DocumentXml, ReadsWhatThePluginWritesAndNothingOdd)
{
    struct Case { const char* text; bool valid; };
    // The valid rows cover comments, both quote styles, spaces around the equals sign, character
    // references, text and CDATA. Each of the others breaks one rule, such as a wrong or missing
    // end tag, a second root, a bare "<", an unknown entity, a zero character, a missing quote or
    // space, or a DOCTYPE before or inside the root.
    const Case cases[] = {
        { "<?xml version=\"1.0\"?>\r\n<plugindata magic=\"Stubverb\"/>", true },
        { "<?xml version=\"1.0\"?><!-- note --><plugindata magic='Stubverb' a = \"&amp;&lt;&#233;&#x20AC;\">text<!-- c --><p/><![CDATA[x]]></plugindata>\n", true },
        { "<?xml version=\"1.0\"?><plugindata magic=\"Stubverb\"><p></q></plugindata>", false },
        { "<?xml version=\"1.0\"?><plugindata magic=\"Stubverb\">", false },
        { "<?xml version=\"1.0\"?><plugindata magic=\"Stubverb\"/><second/>", false },
        { "<?xml version=\"1.0\"?><plugindata magic=\"a<b\"/>", false },
        { "<?xml version=\"1.0\"?><plugindata magic=\"&bogus;\"/>", false },
        { "<?xml version=\"1.0\"?><plugindata magic=\"&#0;\"/>", false },
        { "<?xml version=\"1.0\"?><plugindata magic=Stubverb/>", false },
        { "<?xml version=\"1.0\"?><plugindata magic=\"x\"magic2=\"y\"/>", false },
        { "<?xml version=\"1.0\"?><!DOCTYPE a><plugindata/>", false },
        { "<?xml version=\"1.0\"?><plugindata><!DOCTYPE a></plugindata>", false },
        { "<?xml version=\"1.0\"", false },
    };
    for (const auto& c : cases)
    {
        const auto tree = kesh::readPluginDataDocument (c.text, std::strlen (c.text));
        EXPECT_EQ (tree.isValid(), c.valid) << c.text;
    }
    const char* text = cases[1].text;
    const auto tree = kesh::readPluginDataDocument (text, std::strlen (text));
    // The four references decode to "&", "<", character 233 and the euro sign, so named, decimal
    // and hexadecimal forms are all covered.
    EXPECT_EQ (tree["a"].toString(), juce::String::fromUTF8 ("&<é€"));
    // Only the empty element becomes a child; the text, the comment and the CDATA section around
    // it are read over and leave no node.
    EXPECT_EQ (tree.getNumChildren(), 1);
}
