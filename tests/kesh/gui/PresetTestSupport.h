#pragma once

// The preset tests: a presets folder filled from a list of paths, a manager on the real
// processor whose dialogs, message boxes, choosers, menu and file manager are recorded instead
// of shown, and the commands the processor received through "guievents".

#include "kesh/core/GlobalSettings.h"
#include "kesh/core/Identifiers.h"
#include "kesh/gui/PresetGUIManager.h"

#include "GuiTestSupport.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <vector>

/** Compares two string lists, printing them line by line when they differ. */
#define EXPECT_LINES(a, b) EXPECT_EQ (juce::StringArray (a).joinIntoString ("\n"), juce::StringArray (b).joinIntoString ("\n"))

namespace guitest
{
/** Creates the files (and their folders) under the folder; a path ending in "/" is a folder. */
inline void makeTree (const juce::File& folder, std::initializer_list<const char*> paths)
{
    for (const char* p : paths)
    {
        const juce::String path (p);
        auto f = folder.getChildFile (path);
        if (path.endsWithChar ('/'))
            f.createDirectory();
        else
        {
            f.getParentDirectory().createDirectory();
            f.replaceWithText ("not a preset");
        }
    }
}

/** The menu as lines: "sep", "<id> <text>" (a tick as "*"), "[<title>" ... "]" around sub-menus. */
inline juce::StringArray describeMenu (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            lines.add ("sep");
        else if (item.subMenu != nullptr)
        {
            lines.add ("[" + item.text);
            lines.addArray (describeMenu (*item.subMenu));
            lines.add ("]");
        }
        else
            lines.add (juce::String (item.itemID) + " " + item.text + (item.isTicked ? "*" : ""));
    }
    return lines;
}

/** Records every command appended to "guievents" (the processor removes it during the append). */
struct CommandLog : juce::ValueTree::Listener
{
    explicit CommandLog (juce::ValueTree events) : tree (events) { tree.addListener (this); }
    ~CommandLog() override { tree.removeListener (this); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child) override
    {
        lines.add (child.getType().toString() + " " + child[kesh::ids::filepath].toString());
    }
    juce::ValueTree tree;
    juce::StringArray lines;
};

/** A manager whose user-facing services are recorded (its own, or one an editor owns). */
struct RecordedPresetManager
{
    RecordedPresetManager (juce::ValueTree root, const juce::File& folder)
        : owned (std::make_unique<kesh::PresetGUIManager> (root, juce::String(), "lmropreset",
                                                           kesh::PresetGUIManager::fullFeatures, folder,
                                                           kesh::ids::loadprogram, kesh::ids::exportprogram)),
          manager (*owned)
    {
        record();
    }
    explicit RecordedPresetManager (kesh::PresetGUIManager& m) : manager (m) { record(); }

    void record()
    {
        auto& s = manager.services;
        s.askText = [this] (const std::string& title, const std::string& prompt, const std::string& initial, juce::Component*,
                            kesh::TextInputCallback cb)
        {
            askedTitle = title;
            askedPrompt = prompt;
            askedInitial = initial;
            nameCallback = std::move (cb);
            return true;
        };
        s.showMessage = [this] (const juce::MessageBoxOptions& o, std::function<void (int)> cb)
        {
            messages.add (o.getTitle() + ": " + o.getMessage());
            messageCallback = std::move (cb);
        };
        s.chooseFiles = [this] (const juce::String& title, const juce::File& start, const juce::String& filter, int flags,
                                kesh::PresetGUIManager::FilesCallback cb)
        {
            chooser = title + " | " + start.getFullPathName() + " | " + filter + " | " + juce::String (flags);
            filesCallback = std::move (cb);
        };
        s.showMenu = [this] (const juce::PopupMenu& m, const juce::PopupMenu::Options& o, std::function<void (int)> cb)
        {
            menu = m;
            menuOptions = o;
            menuCallback = std::move (cb);
        };
        s.openFolder = [this] (const juce::File& f)
        {
            openedFolders.add (f.getFullPathName());
            return true;
        };
    }

    /** The name dialog answers. */
    void answerName (int result, const std::string& text)
    {
        auto cb = std::move (nameCallback);
        nameCallback = nullptr;
        ASSERT_TRUE (cb != nullptr);
        cb (result, text);
    }

    std::unique_ptr<kesh::PresetGUIManager> owned;
    kesh::PresetGUIManager& manager;
    std::string askedTitle, askedPrompt, askedInitial;
    kesh::TextInputCallback nameCallback;
    juce::StringArray messages;
    std::function<void (int)> messageCallback;
    juce::String chooser;
    kesh::PresetGUIManager::FilesCallback filesCallback;
    juce::PopupMenu menu;
    juce::PopupMenu::Options menuOptions;
    std::function<void (int)> menuCallback;
    juce::StringArray openedFolders;
};

/** A valid preset file of the processor's current state (written by the processor). */
inline void writePresetFile (kesh::PluginProcessor& p, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    juce::ValueTree command (kesh::ids::exportprogram);
    command.setProperty (kesh::ids::filepath, file.getFullPathName(), nullptr);
    p.getGuiEvents().appendChild (command, nullptr);
}
} // namespace guitest
