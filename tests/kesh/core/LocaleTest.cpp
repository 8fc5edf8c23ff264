// Texts and parsing do not depend on the process locale: with a numeric locale whose decimal
// separator is a comma, numbers still print with "." and read back either way.
#include "kesh/core/StandardRanges.h"

#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
/** Switches LC_NUMERIC to a German locale for its lifetime. When none is installed it tries to
    compile one with localedef into a temporary folder (LOCPATH); reason() says why it could
    not. */
class GermanNumericLocale
{
public:
    // Tries the installed locales first and builds one only if all four names fail. Each way out
    // that did not select a locale leaves a text in why, so the test is skipped, not failed.
    GermanNumericLocale()
    {
        const char* current = std::setlocale (LC_NUMERIC, nullptr);
        // Copied at once, because a later setlocale call may overwrite the storage behind the
        // returned pointer.
        previous = current != nullptr ? current : "C";

        for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro" })
            if (select (name))
                return;

        if (std::system ("command -v localedef > /dev/null 2>&1") != 0)
        {
            why = "no German locale installed and no localedef to build one";
            return;
        }
        const std::string dir = folder.path().string();
        const std::string command = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' > /dev/null 2>&1";
        if (std::system (command.c_str()) != 0)
        {
            why = "no German locale installed, and localedef could not build de_DE.UTF-8 "
                  "(the locales package holds its sources)";
            return;
        }
        // LOCPATH is read before setenv replaces it, and hadLocPath keeps an unset variable apart
        // from one set to an empty text.
        const char* oldPath = std::getenv ("LOCPATH");
        savedLocPath = oldPath != nullptr ? oldPath : "";
        hadLocPath = oldPath != nullptr;
        ::setenv ("LOCPATH", dir.c_str(), 1);
        if (! select ("de_DE.UTF-8"))
            why = "the locale built by localedef could not be selected";
    }

    ~GermanNumericLocale()
    {
        // The destructor body runs before the members are destroyed, so the locale is switched
        // back while the temporary folder object still exists.
        std::setlocale (LC_NUMERIC, previous.c_str());
        if (hadLocPath)
            ::setenv ("LOCPATH", savedLocPath.c_str(), 1);
        else
            ::unsetenv ("LOCPATH");
    }

    bool active() const { return why.empty(); }
    const std::string& reason() const { return why; }

private:
    // A locale that loads need not print a comma, so 1.5 is printed as a probe. Only "1,5" counts
    // as success; any other text puts the previous locale back before the next name is tried.
    bool select (const char* name)
    {
        if (std::setlocale (LC_NUMERIC, name) == nullptr)
            return false;
        char text[16];
        std::snprintf (text, sizeof text, "%.1f", 1.5);
        if (std::string (text) == "1,5")
        {
            why.clear();
            return true;
        }
        std::setlocale (LC_NUMERIC, previous.c_str());
        return false;
    }

    testutil::TempFolder folder;
    // The text in why starts non-empty, so active() stays false until select() clears it.
    std::string previous, savedLocPath, why = "no German locale";
    bool hadLocPath = false;
};

TEST (Locale, TextsAndParsingIgnoreTheNumericLocale)
{
    // Must live to the end of the test, since each check below depends on the comma locale being
    // in force.
    GermanNumericLocale locale;
    if (! locale.active())
        GTEST_SKIP() << "skipped: " << locale.reason();

    // strtod stops at the point and returns 1.0, which proves the switch took effect. Without it
    // the checks below could pass under a point locale and show nothing.
    EXPECT_EQ (std::strtod ("1.5", nullptr), 1.0); // the C library now reads a comma

    EXPECT_EQ (kesh::formatNumber (2.5, 3, false, true), "2.5");
    EXPECT_EQ (kesh::formatNumber (2.503, 3, false, true), "2.50");
    EXPECT_EQ (kesh::formatNumber (0.00123, 6, true, false), "0.00123");
    EXPECT_EQ (kesh::parseNumber (std::string_view ("1.5")), 1.5);

    const kesh::ParameterRange db (-24.0f, 24.0f, "dB");
    EXPECT_EQ (db.getTextWithUnit (12.7f, 0), "12.7 dB");
    // "12.7" needs four characters, so a limit of three rounds it to "13".
    EXPECT_EQ (db.getTextWithUnit (12.7f, 3), "13");
    EXPECT_FLOAT_EQ (db.getValueForText ("12.7"), 12.7f);
    EXPECT_FLOAT_EQ (db.getValueForText ("12,7"), 12.7f);

    const kesh::ParameterRangeFrequency freq;
    EXPECT_EQ (freq.getTextWithUnit (1500.0f, 0), "1.5 kHz");
    EXPECT_FLOAT_EQ (freq.getValueForText ("1,5k"), 1500.0f);
    EXPECT_FLOAT_EQ (freq.getValueForText ("1.5k"), 1500.0f);
    // Twenty cents above 440 Hz is 440 * 2^(20/1200), about 445.11.
    EXPECT_NEAR (freq.getValueForText ("a4+20"), 445.11f, 5e-3f);

    EXPECT_EQ (kesh::pr::percent.getDisplayText (7.38f), "7.4");
    EXPECT_EQ (kesh::pr::bandwidthOct8.getTextWithUnit (0.25f, 0), "0.25 oct");
    EXPECT_FLOAT_EQ (kesh::pr::onOff.getValueForText ("0,7"), 0.7f);
    EXPECT_EQ (kesh::ParameterRangePan (-100.0f, 100.0f, "").getText (-12.6f), "13L");
}
} // namespace
