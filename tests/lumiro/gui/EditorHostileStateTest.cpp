// States and presets may hold any number anywhere. With the product editor open, a state whose
// every setting and every envelope value holds one hostile number loads, and every tab shows and
// paints it; nothing is converted out of range (the sanitizer build aborts on that).
#include "kesh/core/Identifiers.h"
#include "kesh/gui/ScalablePluginEditor.h"
#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/params/ReverbIds.h"

#include "tests/kesh/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{
/** The document with every numeric attribute (the version marks aside) set to `value`. */
juce::String withEveryNumber (const juce::String& document, const std::string& value)
{
    static const std::regex attribute (R"(( ([a-z]+)=")(-?[0-9][0-9.e+-]*)("))");
    const std::string text = document.toStdString();
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it (text.begin(), text.end(), attribute), end; it != end; ++it)
    {
        const auto& m = *it;
        out.append (last, m[0].first);
        const bool versionMark = m[2] == "version" || m[2] == "pluginversion";
        out += m[1].str() + (versionMark ? m[3].str() : value) + m[4].str();
        last = m[0].second;
    }
    out.append (last, text.cend());
    return juce::String (out);
}
} // namespace

TEST (EditorWithHostileState, EveryTabShowsAStateOfHostileNumbers)
{
    auto processor = guitest::makeProcessor();
    std::unique_ptr<kesh::ScalablePluginEditor> wrapper (dynamic_cast<kesh::ScalablePluginEditor*> (processor->createEditor()));
    ASSERT_NE (wrapper, nullptr);
    wrapper->addToDesktop (0);
    wrapper->setVisible (true);
    guitest::pump (100);
    juce::MemoryBlock original;
    processor->getStateInformation (original);

    auto params = processor->getParams();
    for (const char* value : { "nan", "inf", "-inf", "1e300", "-1e300", "4294967296", "-2147483649" })
    {
        SCOPED_TRACE (value);
        const auto document = withEveryNumber (original.toString(), value);
        ASSERT_NE (document, original.toString());
        processor->setStateInformation (document.toRawUTF8(), (int) document.getNumBytesAsUTF8());
        for (int tab = 0; tab < LumiroGUI::numTabs; ++tab)
        {
            params.setProperty (ReverbIds::enveditmode, tab, nullptr);
            guitest::pump (10);
            const auto image = wrapper->createComponentSnapshot (wrapper->getLocalBounds());
            EXPECT_TRUE (image.isValid());
        }
        processor->setStateInformation (original.getData(), (int) original.getSize());
    }
    processor->editorBeingDeleted (wrapper.get());
    wrapper.reset();
}
