/*
 * Lists the preset folder in a fixed order and converts between preset names and files. A
 * recursive walk reads one folder at a time, sorts what it found and reports it to a visitor;
 * collectPresetFiles is such a visitor that flattens the walk into a list. In the other direction,
 * names are first split into checked segments, from which either a new file path is built or an
 * existing file is looked up level by level. The lookups report failure through their return
 * values, and the walk skips what it cannot read.
 */
#include "kesh/gui/PresetTree.h"

#include "kesh/core/PluginDataFile.h"
#include "platform/kesh_platform.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kesh
{
namespace
{
// Directory iteration has no defined order, so this sort decides the order of menu and steps. The
// files passed in share one parent folder, so comparing full paths comes down to comparing names.
void sortByName (juce::Array<juce::File>& files)
{
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return compareFileNames (a.getFullPathName(), b.getFullPathName()) < 0; });
}

/** One read of the folder: its sub-folders (links followed) and its other entries that match
    the wildcard (hidden ones included). The directory's own entry types spare a look-up per
    file; only links are looked up. */
void listFolder (const juce::File& dir, const juce::String& wildcard, juce::Array<juce::File>& subFolders,
                 juce::Array<juce::File>& files)
{
    namespace fs = std::filesystem;
    // With an error code the iterator does not throw: a folder that cannot be opened gives empty
    // lists, and an error midway ends the loop with the entries read so far.
    std::error_code ec;
    fs::directory_iterator it (fs::path (dir.getFullPathName().toStdString()), fs::directory_options::skip_permission_denied, ec);
    const bool ignoreCase = ! juce::File::areFileNamesCaseSensitive();
    for (; ! ec && it != fs::directory_iterator(); it.increment (ec))
    {
        const auto& entry = *it;
        std::error_code typeError;
        const auto path = juce::String::fromUTF8 (entry.path().c_str());
        // Folders are taken whatever their name; the wildcard applies to the other entries only.
        // An entry whose type cannot be determined is left out.
        if (entry.is_directory (typeError))
            subFolders.add (juce::File (path));
        else if (! typeError && juce::String::fromUTF8 (entry.path().filename().c_str()).matchesWildcard (wildcard, ignoreCase))
            files.add (juce::File (path));
    }
}

// State of one walk. The recursion shares a single entry counter, so the limit holds for the whole
// tree and not per folder.
struct Walk
{
    const juce::String& wildcard;
    PresetTreeVisitor& visitor;
    int& entries;
    juce::StringArray openFolders; // identities of the folders on the current path

    void folder (const juce::File& dir, int depth)
    {
        // The caller reports entering and leaving around this call, so a folder refused here or
        // below still reaches the visitor as a matching pair, just with nothing in between.
        if (entries >= maxPresetEntries || depth > maxPresetDepth)
            return;
        const auto identity = platform::getFolderIdentity (dir);
        // Only folders on the path from the root to here are compared, so a link to an ancestor is
        // cut off while a folder reachable by two separate paths is listed under both. A folder
        // without an identity is not read, since a loop through it could not be noticed.
        if (identity.isEmpty() || openFolders.contains (identity))
            return;
        openFolders.add (identity);

        juce::Array<juce::File> subFolders, files;
        listFolder (dir, wildcard, subFolders, files);
        sortByName (subFolders);
        for (const auto& sub : subFolders)
        {
            // Counting before comparing lets entry 65,536 through and stops at the next. The
            // counter then stays above the limit, so the loops of the outer folders stop as well.
            if (++entries > maxPresetEntries)
                break;
            visitor.enterFolder (sub);
            folder (sub, depth + 1);
            visitor.leaveFolder (sub);
        }

        sortByName (files);
        for (const auto& f : files)
        {
            if (++entries > maxPresetEntries)
                break;
            visitor.presetFile (f);
        }
        // Must be reached after a break too, or a later link to this folder would be mistaken for
        // a loop.
        openFolders.removeString (identity);
    }
};

bool isPlainSegment (const juce::String& s)
{
    if (s.trim().isEmpty() || s == "." || s == "..")
        return false;
    // Control characters, including DEL, are refused anywhere in the segment.
    for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;
    return true;
}

juce::File childOf (const juce::File& folder, const juce::String& segment)
{
    // Not getChildFile: it takes a segment starting with "~" for the home folder.
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + segment);
}
} // namespace

juce::String presetDisplayName (const juce::String& path)
{
    // Without a separator both searches give -1, so the name starts at 0.
    const int start = juce::jmax (path.lastIndexOfChar ('\\'), path.lastIndexOfChar ('/')) + 1;
    const int dot = path.lastIndexOfChar ('.');
    // The dot must lie after the first character of the name. In "Rooms.old/Hall" the name starts
    // at 10 and the dot is at 5, so "Hall" stays whole; ".hidden" keeps its dot for the same
    // reason.
    return dot > start ? path.substring (start, dot) : path.substring (start);
}

void walkPresetTree (const juce::File& folder, const juce::String& wildcard, int depth, PresetTreeVisitor& visitor,
                     int& entries)
{
    Walk { wildcard, visitor, entries, {} }.folder (folder, depth);
}

void collectPresetFiles (juce::Array<juce::File>& list, const juce::File& folder, const juce::String& wildcard, int depth)
{
    struct Collector : PresetTreeVisitor
    {
        explicit Collector (juce::Array<juce::File>& l) : list (l) {}
        void presetFile (const juce::File& f) override { list.add (f); }
        juce::Array<juce::File>& list;
    } collector (list);
    // Files already in the list count towards the limit, so repeated calls on one list share a
    // single allowance.
    int entries = list.size();
    walkPresetTree (folder, wildcard, depth, collector, entries);
}

std::optional<juce::StringArray> splitPresetName (const juce::String& name)
{
    if (name.trim().isEmpty())
        return std::nullopt;
    juce::StringArray segments;
    int start = 0;
    // Runs one past the last character so that the end closes the final segment: "Bass/Deep"
    // yields "Bass" at 4 and "Deep" at 9. A leading, trailing or doubled separator produces an
    // empty segment and refuses the name, which rules out paths starting with a separator.
    for (int i = 0; i <= name.length(); ++i)
    {
        if (i == name.length() || name[i] == '/' || name[i] == '\\')
        {
            const auto segment = name.substring (start, i);
            if (! isPlainSegment (segment))
                return std::nullopt;
            segments.add (segment);
            start = i + 1;
        }
    }
    return segments;
}

juce::Result presetFileForNewName (const juce::File& presetsFolder, const juce::String& name, const juce::String& extension,
                                   juce::File& file)
{
    // Cleared first, so after a failure the caller holds an empty file and not an older one.
    file = juce::File();
    if (presetsFolder.getFullPathName().isEmpty())
        return juce::Result::fail ("There is no presets folder to save the preset in.");
    if (name.trim().isEmpty())
        return juce::Result::fail ("Please enter a name for the preset.");
    const auto segments = splitPresetName (name);
    if (! segments)
        return juce::Result::fail ("\"" + name + "\" is not a valid preset name. Use folder and preset names separated by "
                                   + juce::File::getSeparatorString()
                                   + ", without empty names, \".\" or \"..\".");
    auto f = presetsFolder;
    for (const auto& s : *segments)
        f = childOf (f, s);
    // Text after the last dot counts as an extension and is replaced: "Pad 1.5" becomes "Pad 1"
    // plus the preset extension.
    f = f.withFileExtension (extension);
    // Checks the finished path, because replacing the extension can leave a blank name: " .x"
    // passes the segment check but would be shown as a single space. Nothing is created on disk,
    // and an existing file is no reason to fail.
    if (! f.isAChildOf (presetsFolder) || presetDisplayName (f.getFullPathName()).trim().isEmpty())
        return juce::Result::fail ("\"" + name + "\" is not a valid preset name.");
    file = f;
    return juce::Result::ok();
}

std::optional<juce::File> findPresetFile (const juce::File& presetsFolder, const juce::String& name,
                                          const juce::String& extension)
{
    const auto segments = splitPresetName (name);
    if (! segments || ! presetsFolder.isDirectory())
        return std::nullopt;
    auto current = presetsFolder;
    for (int i = 0; i < segments->size(); ++i)
    {
        const bool last = i == segments->size() - 1;
        // The extension is appended to the last segment, so a dot within the name is kept.
        const auto wanted = last ? (*segments)[i] + "." + extension : (*segments)[i];
        const auto exact = childOf (current, wanted);
        // Trying the exact spelling first avoids listing the folder and, where case matters,
        // prefers "lead" over a neighbouring "Lead". The last segment has to be a file and the
        // earlier ones folders.
        if (last ? exact.existsAsFile() : exact.isDirectory())
        {
            current = exact;
            continue;
        }
        std::optional<juce::File> match;
        // Several names may differ only in case; the first one listed is taken.
        for (const auto& c : current.findChildFiles (last ? juce::File::findFiles : juce::File::findDirectories, false, "*"))
            if (c.getFileName().equalsIgnoreCase (wanted))
            {
                match = c;
                break;
            }
        if (! match)
            return std::nullopt;
        current = *match;
    }
    if (! current.isAChildOf (presetsFolder))
        return std::nullopt;
    return current;
}
} // namespace kesh
