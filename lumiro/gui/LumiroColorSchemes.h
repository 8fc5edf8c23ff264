#pragma once

// The product's own colour schemes, "bright" (the editor's built-in colours written out) and
// "dark". Both are built into the plug-in and written as scheme files into the data folder's
// "ColorSchemes" folder whenever a file of that name is missing there, so that a user sees them
// beside their own schemes and can copy one to start from; a file that is there (the user's own
// edit of it included) is never overwritten. Loading a shipped name reads the user's file of
// that name when there is one, else the built-in copy, so "bright" and "dark" always do what
// they say, even in a folder that cannot be written. Message thread.

#include "kesh/gui/ColorScheme.h"

/** The names of the shipped schemes, in the settings page's order: "bright", "dark". */
const juce::StringArray& getShippedSchemeNames();

/** The file text of a shipped scheme; empty for any other name. */
juce::String getShippedSchemeText (const juce::String& name);

/** Writes "<name>.xml" for every shipped scheme that the folder lacks (creating the folder when
    missing); existing files stay untouched. The number of files written. */
int writeShippedSchemeFiles (const juce::File& schemeFolder);

/** Lays the named scheme over the scheme's colours: its file in the scheme's folder when that
    loads, else the shipped scheme of that name. False when neither exists. */
bool loadProductScheme (kesh::ColorScheme& scheme, const juce::String& name);
