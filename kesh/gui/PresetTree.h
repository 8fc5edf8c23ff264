#pragma once

// The preset folder as the preset menu and the step buttons see it: folders down to six levels
// below the presets folder, each folder's sub-folders (in natural name order, depth-first) before
// its own preset files (in the same order). A walk counts folders and files together and stops at
// 65,536 entries, and never enters a folder it is already inside (a link back up the tree), so a
// hostile tree of links or empty folders cannot hang the editor.
//
// Preset names are paths under the presets folder without extension, with "/" or "\" between
// folders. Names come from users, projects and preset files, so they are checked: a name for a
// new preset must be made of plain file names only (no empty, "." or ".." segment, nothing
// absolute), and an existing preset is found for a name only inside the presets folder, each
// segment matched ignoring letter case.
//
// Message thread (they read the file system; nothing is written).

#include <juce_core/juce_core.h>

#include <optional>

namespace kesh
{
constexpr int maxPresetEntries = 65536; // folders and files of one walk
constexpr int maxPresetDepth = 6;       // folder levels below the presets folder

/** The name shown for a file or folder: after the last "/" or "\", up to the last "." when that
    follows it ("Rooms.old" shows as "Rooms"). */
juce::String presetDisplayName (const juce::String& path);

/** What a walk reports, in menu order. */
struct PresetTreeVisitor
{
    virtual ~PresetTreeVisitor() = default;
    virtual void enterFolder (const juce::File&) {}
    virtual void leaveFolder (const juce::File&) {}
    virtual void presetFile (const juce::File& file) = 0;
};

/** Walks the folder at the depth (0 for the presets folder: its sub-folders down to
    maxPresetDepth levels; maxPresetDepth for the folder's own files only). entries counts what
    was listed and bounds the walk at maxPresetEntries. */
void walkPresetTree (const juce::File& folder, const juce::String& wildcard, int depth, PresetTreeVisitor& visitor,
                     int& entries);

/** Appends the folder's preset files in menu order (see walkPresetTree) to the list. */
void collectPresetFiles (juce::Array<juce::File>& list, const juce::File& folder, const juce::String& wildcard, int depth);

/** The segments of a preset name split at "/" and "\"; none when any segment is empty, blank,
    "." or "..", holds a control character, or the name is blank. */
std::optional<juce::StringArray> splitPresetName (const juce::String& name);

/** The file a new preset of that name is written to (extension replaced or added), or a
    message telling why the name is refused. The file always lies inside the folder. */
juce::Result presetFileForNewName (const juce::File& presetsFolder, const juce::String& name, const juce::String& extension,
                                   juce::File& file);

/** The existing preset file of a name (extension added), each segment matched exactly first,
    else ignoring letter case; none outside the folder or when nothing matches. */
std::optional<juce::File> findPresetFile (const juce::File& presetsFolder, const juce::String& name,
                                          const juce::String& extension);
} // namespace kesh
