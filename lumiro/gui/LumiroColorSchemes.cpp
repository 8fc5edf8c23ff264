/*
 * Serves the two colour schemes built into the binary: by name, as text, as files on disk, or laid
 * over a live scheme. The lookups and the file writer all walk one table, so a scheme added there
 * reaches each of them.
 */
#include "lumiro/gui/LumiroColorSchemes.h"

#include "LumiroSchemes.h"

namespace
{
struct Shipped
{
    const char* name;
    const char* data;
    int size;
};

const Shipped shipped[] = {
    { "bright", lumiroschemes::bright_xml, lumiroschemes::bright_xmlSize },
    { "dark", lumiroschemes::dark_xml, lumiroschemes::dark_xmlSize },
};

// The comparison is exact, so "Dark" finds nothing.
const Shipped* findShipped (const juce::String& name)
{
    for (const auto& s : shipped)
        if (name == s.name)
            return &s;
    return nullptr;
}
} // namespace

const juce::StringArray& getShippedSchemeNames()
{
    static const juce::StringArray names = [] {
        juce::StringArray n;
        for (const auto& s : shipped)
            n.add (s.name);
        return n;
    }();
    return names;
}

juce::String getShippedSchemeText (const juce::String& name)
{
    const auto* s = findShipped (name);
    return s != nullptr ? juce::String::fromUTF8 (s->data, s->size) : juce::String();
}

int writeShippedSchemeFiles (const juce::File& schemeFolder)
{
    if (schemeFolder.getFullPathName().isEmpty() || ! schemeFolder.createDirectory().wasOk())
        return 0;
    int written = 0;
    for (const auto& s : shipped)
    {
        const auto file = schemeFolder.getChildFile (juce::String (s.name) + ".xml");
        // Anything of that name (a file, a folder, a link) is the user's: left as it is.
        if (file.exists() || file.isSymbolicLink())
            continue;
        // The data goes to a temporary file first and then replaces the target, so a failed write
        // leaves no half-written scheme behind. Only a file that passes both steps is counted.
        juce::TemporaryFile temporary (file);
        if (temporary.getFile().replaceWithData (s.data, (size_t) s.size) && temporary.overwriteTargetFileWithTemporary())
            ++written;
    }
    return written;
}

bool loadProductScheme (kesh::ColorScheme& scheme, const juce::String& name)
{
    // The user's file comes first; a file that fails to load falls back to the built-in copy.
    if (scheme.loadSchemeFile (name))
        return true;
    const auto* s = findShipped (name);
    return s != nullptr && scheme.loadSchemeData (s->data, (size_t) s->size);
}
