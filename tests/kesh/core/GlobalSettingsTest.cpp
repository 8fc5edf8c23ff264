// Settings shared by all instances through one settings file, and the per-user data folders.
#include "ProcessorTestSupport.h"

#include "platform/kesh_platform.h"

#include <gtest/gtest.h>

#include <limits>

using keshtest::StubProcessor;

namespace
{
class Settings : public ::testing::Test
{
protected:
    void SetUp() override { keshtest::resetUserData(); }
    void TearDown() override { keshtest::resetUserData(); }

    static juce::String storedValue (const juce::String& key)
    {
        auto xml = juce::parseXML (kesh::GlobalSettings::getSettingsFileLocation());
        if (xml == nullptr)
            return "<no file>";
        for (auto* e : xml->getChildIterator())
            if (e->getStringAttribute ("name") == key)
                return e->getStringAttribute ("val");
        return "<no key>";
    }
};
} // namespace

TEST_F (Settings, FirstRunWritesTheDefaultsAndAStoredValueWins)
{
    const auto location = kesh::GlobalSettings::getSettingsFileLocation();
    EXPECT_EQ (location, keshtest::userDataFolder().getChildFile ("Kesh Tests").getChildFile ("Stubverb").getChildFile ("Stubverb.settings"));
    {
        StubProcessor p;
        const auto& g = p.globalParams;
        EXPECT_TRUE (g[kesh::ids::tooltips].equalsWithSameType (true));
        EXPECT_TRUE (g[kesh::ids::cycleallpresets].equalsWithSameType (false));
        EXPECT_TRUE (g[kesh::ids::guiscale].equalsWithSameType (125.0));
        EXPECT_TRUE (g[kesh::ids::tuning].equalsWithSameType (440.0));
        EXPECT_TRUE (g[kesh::ids::guicolorscheme].equalsWithSameType ("bright"));
        EXPECT_TRUE (g[kesh::ids::guirate].equalsWithSameType (30.0));
        EXPECT_EQ (kesh::GlobalSettings::getSharedSettingsFile()->getValue ("guiscale"), "125.0");
    }
    EXPECT_EQ (storedValue ("guiscale"), "125.0"); // the last instance saves on its way out

    // A stored value stays as its text; a key the program does not know is copied all the same.
    auto* file = kesh::GlobalSettings::createSettingsFile().release();
    file->setValue ("guiscale", "150");
    file->setValue ("futurekey", "x");
    delete file;
    StubProcessor p;
    EXPECT_TRUE (p.globalParams[kesh::ids::guiscale].equalsWithSameType ("150"));
    EXPECT_EQ (p.globalParams["futurekey"].toString(), "x");
}

TEST_F (Settings, NonFiniteNumbersAreStoredAsText)
{
    // JUCE's own number-to-text conversion is undefined for NaN (an int conversion on the way);
    // the settings file gets plain texts, which read back as the safe defaults their readers use.
    StubProcessor p;
    auto g = p.globalParams;
    g.setProperty (kesh::ids::guiscale, std::numeric_limits<double>::quiet_NaN(), nullptr);
    EXPECT_EQ (kesh::GlobalSettings::getSharedSettingsFile()->getValue ("guiscale"), "nan");
    g.setProperty (kesh::ids::guiscale, -std::numeric_limits<double>::infinity(), nullptr);
    EXPECT_EQ (kesh::GlobalSettings::getSharedSettingsFile()->getValue ("guiscale"), "-inf");
    g.setProperty (kesh::ids::guiscale, 150.0, nullptr);
    EXPECT_EQ (kesh::GlobalSettings::getSharedSettingsFile()->getValue ("guiscale"), "150.0");
}

TEST_F (Settings, InstancesShareValuesAndTheFileFollowsThreeSecondsLater)
{
    StubProcessor a, b;
    a.globalParams.setProperty (kesh::ids::guiscale, 150.0, nullptr);
    keshtest::runMessageLoop (100);
    EXPECT_TRUE (b.globalParams[kesh::ids::guiscale].equalsWithSameType ("150.0"));
    EXPECT_NE (storedValue ("guiscale"), "150.0"); // not yet on disk
    keshtest::runMessageLoop (3200);
    EXPECT_EQ (storedValue ("guiscale"), "150.0");
}

TEST_F (Settings, LastInstanceWritesPendingChanges)
{
    {
        StubProcessor a;
        a.globalParams.setProperty (kesh::ids::guicolorscheme, "dark", nullptr);
    }
    EXPECT_EQ (storedValue ("guicolorscheme"), "dark");
}

TEST_F (Settings, DataFolderFollowsTheUsersOverrideOnlyWhenItExists)
{
    const auto standard = keshtest::userDataFolder().getChildFile ("Kesh Tests").getChildFile ("Stubverb");
    EXPECT_EQ (kesh::getDataFolder(), standard);
    EXPECT_EQ (kesh::getPresetsFolder(), standard.getChildFile ("Presets"));
    EXPECT_TRUE (standard.getChildFile ("Presets").isDirectory());

    const auto chosen = keshtest::userDataFolder().getChildFile ("chosen");
    chosen.createDirectory();
    {
        keshtest::ScopedEnv env ("STUBVERB_DATA_PATH", chosen.getFullPathName());
        EXPECT_EQ (kesh::getDataFolder(), chosen);
        EXPECT_EQ (kesh::getDataSubfolder ("ColorSchemes"), chosen.getChildFile ("ColorSchemes"));
        EXPECT_TRUE (chosen.getChildFile ("ColorSchemes").isDirectory());
        // The settings file stays where it is.
        EXPECT_EQ (kesh::GlobalSettings::getSettingsFileLocation().getParentDirectory(), standard);
    }
    for (const auto& value : { chosen.getChildFile ("missing").getFullPathName(), juce::String ("relative/folder") })
    {
        keshtest::ScopedEnv env ("STUBVERB_DATA_PATH", value);
        EXPECT_EQ (kesh::getDataFolder(), standard) << value;
    }
}

TEST_F (Settings, NoPerUserFolderMeansNoFolderAtAll)
{
    // A relative XDG_CONFIG_HOME is ignored (it would name a folder in the host's working
    // directory); the home folder is used instead, never the working directory.
    keshtest::ScopedEnv xdg ("XDG_CONFIG_HOME", "relative-config");
    const auto folder = kesh::platform::getUserApplicationDataFolder();
    EXPECT_TRUE (folder == juce::File() || folder.getFullPathName().startsWithChar ('/'));
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative-config").exists());
}
