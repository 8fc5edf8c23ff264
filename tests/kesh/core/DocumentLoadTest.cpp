// Loading documents: the merge and the numeric restoration match nodes by type and index in one
// walk (checked against the search by path that defines them, undo history and structural
// listeners included), the readers' limits on nodes and properties, and preset and settings
// paths that name a device or a pipe.
#include "ProcessorTestSupport.h"

#include "kesh/core/PluginDataFile.h"
#include "platform/kesh_platform.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

using keshtest::StubProcessor;

namespace
{
// The merge as defined: every source node, depth-first, looked up by its path in the
// destination; properties copied onto it, or a copy of the node appended under its parent.
void mergeByPath (juce::ValueTree& destination, const juce::ValueTree& source, juce::UndoManager* undoManager)
{
    // A stack of nodes still to visit, starting with the source root.
    std::vector<juce::ValueTree> work { source };
    while (! work.empty())
    {
        auto node = work.back();
        work.pop_back();
        // Children are pushed last to first so that they pop first to last. A parent is thus
        // handled before its children, and siblings are appended in source order.
        for (int i = node.getNumChildren(); --i >= 0;)
            work.push_back (node.getChild (i));
        auto path = kesh::getNodePath (node, source);
        auto target = kesh::findNodeByPath (path, destination);
        // A match takes over the source's values. Properties found only in the destination stay as
        // they are.
        if (target.isValid())
        {
            for (int i = 0; i < node.getNumProperties(); ++i)
                target.setProperty (node.getPropertyName (i), node[node.getPropertyName (i)], undoManager);
            continue;
        }
        // Dropping the last step of the path leads to the node's parent, which was visited earlier
        // and created then if it was missing.
        path.pop_back();
        auto parent = kesh::findNodeByPath (path, destination);
        // The parent can be absent when a listener removed it right after it was appended. Its
        // descendants are then skipped one by one.
        if (! parent.isValid())
            continue;
        juce::ValueTree created (node.getType());
        // Properties are copied before the node is attached, so listeners see it complete and the
        // history gets one action for it. Its children are left out here because they come off the
        // stack later.
        created.copyPropertiesFrom (node, nullptr);
        parent.appendChild (created, undoManager);
    }
}

// Random trees over few types, so that types repeat among siblings and paths overlap.
juce::ValueTree randomTree (std::mt19937& rng, const juce::Identifier& rootType, int depth)
{
    static const juce::Identifier types[] = { "a", "b", "c" };
    juce::ValueTree tree (rootType);
    // Draws up to two properties from four names. A name drawn twice keeps the later value. The
    // values are all integers, which the restoration test relies on.
    for (int i = 0, n = (int) (rng() % 3); i < n; ++i)
        tree.setProperty ("p" + juce::String ((int) (rng() % 4)), (int) (rng() % 5), nullptr);
    // Up to four children per node over three types, so repeated types among siblings are common
    // and the index part of a path matters.
    if (depth > 0)
        for (int i = 0, n = (int) (rng() % 5); i < n; ++i)
            tree.appendChild (randomTree (rng, types[rng() % 3], depth - 1), nullptr);
    return tree;
}

// Like the processor's own listener on "guievents": a child appended under a "c" node anywhere
// in the tree is removed again at once.
struct RemovesChildrenOfC : juce::ValueTree::Listener
{
    // JUCE registers a listener with the ValueTree object it is added to, so the struct keeps its
    // own handle and uses that same one for adding and removing.
    explicit RemovesChildrenOfC (juce::ValueTree t) : tree (t) { tree.addListener (this); }
    ~RemovesChildrenOfC() override { tree.removeListener (this); }
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override
    {
        // The removal bypasses the undo manager, so the history holds the append but not this
        // step. It also changes the tree while the merge is still walking it.
        if (parent.getType() == juce::Identifier ("c"))
            parent.removeChild (child, nullptr);
    }
    juce::ValueTree tree;
};

int undoAll (juce::UndoManager& um)
{
    // The cap ends the loop if canUndo were to stay true, so a broken history fails the test
    // instead of hanging it.
    int steps = 0;
    while (um.canUndo() && steps < 100000)
    {
        um.undo();
        ++steps;
    }
    return steps;
}
} // namespace

TEST (DocumentMerge, MatchesTheSearchByPathWithUndoAndStructuralListeners)
{
    // The seed is fixed so that a failing round number can be run again.
    std::mt19937 rng (7);
    for (int round = 0; round < 300; ++round)
    {
        // Rounds 0, 10, 20 and so on use different root types, which covers a source whose root
        // has no counterpart in the destination.
        const bool sameTop = round % 10 != 0;
        const auto original = randomTree (rng, "plugindata", 4);
        const auto source = randomTree (rng, sameTop ? "plugindata" : "other", 4);
        // Steps of three and two combine over the rounds, so merges run with and without a
        // listener, each with and without undo.
        const bool listening = round % 3 == 0;
        const bool undoable = round % 2 == 0;

        auto expected = original.createCopy();
        auto actual = original.createCopy();
        juce::UndoManager expectedUndo, actualUndo;
        {
            // The listeners live in this inner block so that they are gone before undo and redo
            // run. Otherwise they would remove children again while the history is replayed.
            std::unique_ptr<RemovesChildrenOfC> l1, l2;
            if (listening)
            {
                l1 = std::make_unique<RemovesChildrenOfC> (expected);
                l2 = std::make_unique<RemovesChildrenOfC> (actual);
            }
            mergeByPath (expected, source, undoable ? &expectedUndo : nullptr);
            kesh::mergePluginData (actual, source, undoable ? &actualUndo : nullptr);
            ASSERT_TRUE (actual.isEquivalentTo (expected)) << round << "\n" << actual.toXmlString() << "\n" << expected.toXmlString();
            // Equal trees could still hide extra or missing steps, so the number of recorded
            // actions must match as well. Without undo both counts are 0.
            EXPECT_EQ (actualUndo.getNumActionsInCurrentTransaction(), expectedUndo.getNumActionsInCurrentTransaction()) << round;
        }
        if (undoable)
        {
            // A listener's own removals are not in the history, so only without one does undo
            // give back the original; either way both histories act alike.
            undoAll (expectedUndo);
            undoAll (actualUndo);
            EXPECT_TRUE (actual.isEquivalentTo (expected)) << round;
            EXPECT_TRUE (listening || actual.isEquivalentTo (original)) << round;
            // The reference merge recorded everything in one transaction, so a single redo replays
            // it in full.
            expectedUndo.redo();
            actualUndo.redo();
            EXPECT_TRUE (actual.isEquivalentTo (expected)) << round;
        }
    }
}

TEST (DocumentMerge, ManySiblingsKeepTheirOrderAndUndoAsOneStep)
{
    juce::ValueTree live ("plugindata"), incoming ("plugindata");
    juce::ValueTree liveEnvelope ("envvol"), incomingEnvelope ("envvol");
    live.appendChild (liveEnvelope, nullptr);
    incoming.appendChild (incomingEnvelope, nullptr);
    // The live points start at -1, a value no incoming point has, so an entry the merge failed to
    // overwrite breaks the order check.
    for (int i = 0; i < 3; ++i)
        liveEnvelope.appendChild (juce::ValueTree ("point").setProperty ("timems", -1, nullptr), nullptr);
    // This makes 25000 siblings, 20000 points and 5000 marks. A merge that counted through the
    // earlier siblings again for each node would become very slow here.
    for (int i = 0; i < 20000; ++i)
    {
        // Points and marks interleaved: each type is matched by its own index.
        incomingEnvelope.appendChild (juce::ValueTree ("point").setProperty ("timems", i, nullptr), nullptr);
        if (i % 4 == 0)
            incomingEnvelope.appendChild (juce::ValueTree ("mark").setProperty ("n", i, nullptr), nullptr);
    }
    const auto before = live.createCopy();
    juce::UndoManager um;
    um.beginNewTransaction();
    kesh::mergePluginData (live, incoming, &um);
    ASSERT_EQ (liveEnvelope.getNumChildren(), incomingEnvelope.getNumChildren());
    int points = 0, marks = 0;
    bool inOrder = true;
    // Each type keeps its own counter: the points must read 0, 1, 2 and onward, the marks 0, 4, 8
    // and onward, however the two are interleaved.
    for (const auto& child : liveEnvelope)
    {
        if (child.hasType ("point"))
            inOrder = inOrder && (int) child["timems"] == points++;
        else
            inOrder = inOrder && (int) child["n"] == 4 * marks++;
    }
    EXPECT_TRUE (inOrder);
    EXPECT_EQ (points, 20000);
    // The three live points come first, the rest in the incoming order.
    EXPECT_TRUE (liveEnvelope.getChild (2).hasType ("point") && liveEnvelope.getChild (3).hasType ("mark"));
    um.undo();
    EXPECT_TRUE (live.isEquivalentTo (before));
}

TEST (DocumentStrip, ManyRemovedChildrenLeaveTheOthersInOrder)
{
    // With 2, half of the 3000 entries go. With 1000, only entries 1, 1001 and 2001 go, and 2997
    // remain.
    for (const int removedEvery : { 2, 1000 }) // many removed, and a few
    {
        juce::ValueTree root ("plugindata"), envelope ("envvol");
        root.appendChild (envelope, nullptr);
        std::vector<int> keptOrder;
        for (int i = 0; i < 3000; ++i)
        {
            const bool drop = i % removedEvery == 1;
            // The pick depends on i % 3. For entries 1, 1001 and 2001 that gives "odd name", "vd"
            // and "vd", so the sparse case still covers both kinds of removal.
            const char* dropped[] = { "vd", "odd name", "vd" };
            auto child = juce::ValueTree (drop ? dropped[i % 3] : "point").setProperty ("n", i, nullptr);
            envelope.appendChild (child, nullptr);
            // A node can have only one parent, and child already sits in the envelope, so the root
            // receives a copy. Both levels then have removals spread among kept nodes.
            root.appendChild (drop ? juce::ValueTree (i % 2 ? "guievents" : "globalparams") : child.createCopy(), nullptr);
            if (! drop)
                keptOrder.push_back (i);
        }
        // The two passes cover different nodes: the first the framework's own, the second names
        // that cannot be written as XML, such as one with a space.
        kesh::stripFrameworkNodes (root);
        kesh::removeUnwritableNames (root);
        ASSERT_EQ (envelope.getNumChildren(), (int) keptOrder.size()) << removedEvery;
        // The extra one is the envelope itself, which stays at index 0. That is also why the
        // root's entries are read at k + 1 below.
        ASSERT_EQ (root.getNumChildren(), (int) keptOrder.size() + 1) << removedEvery;
        for (size_t k = 0; k < keptOrder.size(); ++k)
        {
            EXPECT_EQ ((int) envelope.getChild ((int) k)["n"], keptOrder[k]);
            EXPECT_EQ ((int) root.getChild ((int) k + 1)["n"], keptOrder[k]);
        }
    }
}

TEST (DocumentRestore, NumbersComeBackWhereTheReferenceHasOneAtTheSamePath)
{
    // "1.10" prints back as "1.1", so it becomes a number only where the reference node at the
    // same path holds a number in that property.
    std::mt19937 rng (11);
    for (int round = 0; round < 200; ++round)
    {
        auto reference = randomTree (rng, "plugindata", 4);
        auto tree = randomTree (rng, round % 10 == 0 ? "other" : "plugindata", 4);
        std::vector<juce::ValueTree> nodes { tree };
        // The vector grows while it is walked, which visits the whole tree. An index and a copied
        // handle are used because push_back can move the elements.
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            auto node = nodes[i];
            // Sets p0 to p3 on every node, overwriting the random integers, so both outcomes can
            // be checked on any node.
            for (int k = 0; k < 4; ++k)
                node.setProperty ("p" + juce::String (k), "1.10", nullptr);
            for (const auto& child : node)
                nodes.push_back (child);
        }
        // The partner of each node is looked up by path before the restoration runs, which keeps
        // the expectation independent of the code under test.
        std::vector<std::pair<juce::ValueTree, juce::ValueTree>> expected;
        for (const auto& node : nodes)
            expected.emplace_back (node, kesh::findNodeByPath (kesh::getNodePath (node, tree), reference));

        kesh::restoreNumericProperties (tree, reference);
        for (const auto& [node, referenceNode] : expected)
            for (int k = 0; k < 4; ++k)
            {
                const juce::Identifier name ("p" + juce::String (k));
                // Having the property is enough to mean a number, because randomTree stores
                // nothing but integers.
                const bool number = referenceNode.isValid() && referenceNode.hasProperty (name);
                EXPECT_EQ (node[name].isDouble(), number) << round << " " << node.getType().toString() << " " << name.toString();
                EXPECT_EQ (node[name].toString(), number ? "1.1" : "1.10");
            }
    }
}

//==================================================================================================
namespace
{
// Builds a document whose root has three properties plus propertiesOnOneNode, with extraNodes
// points below one "envvol". The points carry at most four properties apiece, so extraProperties
// is reached in full only if it is no more than four times extraNodes.
std::string xmlDocument (int extraNodes, int extraProperties, int propertiesOnOneNode)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<plugindata magic=\"Stubverb\" version=\"0.9.0\" pluginversion=\"2.4.1\"";
    for (int i = 0; i < propertiesOnOneNode; ++i)
        text += " q" + std::to_string (i) + "=\"1\"";
    text += "><envvol>";
    int properties = 0;
    for (int i = 0; i < extraNodes; ++i)
    {
        text += "<point";
        // Both counters advance together. With 3 nodes and 6 properties the points get 4, 2 and 0.
        for (int k = 0; k < 4 && properties < extraProperties; ++k, ++properties)
            text += " p" + std::to_string (k) + "=\"2\"";
        text += "/>";
    }
    return text + "</envvol></plugindata>";
}

juce::MemoryBlock streamDocument (int extraNodes, int extraProperties, int propertiesOnOneNode)
{
    // The same document as a value-tree stream, written field by field.
    juce::MemoryOutputStream out;
    out.writeString ("plugindata");
    // The stream has no end marks: each count is written ahead of the items it covers. The order
    // for a node is type, property count, name and value pairs, child count, children.
    out.writeCompressedInt (3 + propertiesOnOneNode);
    for (const auto& [name, value] : { std::pair<const char*, const char*> { "magic", "Stubverb" }, { "version", "0.9.0" }, { "pluginversion", "2.4.1" } })
    {
        out.writeString (name);
        juce::var (value).writeToStream (out);
    }
    for (int i = 0; i < propertiesOnOneNode; ++i)
    {
        out.writeString ("q" + juce::String (i));
        juce::var (1).writeToStream (out);
    }
    // One child under the root: "envvol", with no properties and extraNodes children.
    out.writeCompressedInt (1);
    out.writeString ("envvol");
    out.writeCompressedInt (0);
    out.writeCompressedInt (extraNodes);
    int properties = 0;
    for (int i = 0; i < extraNodes; ++i)
    {
        // The count has to be known before the properties are written. It falls to 0 once
        // extraProperties is used up, the same spread as in the XML version.
        const int count = std::min (4, extraProperties - properties);
        out.writeString ("point");
        out.writeCompressedInt (count);
        for (int k = 0; k < count; ++k, ++properties)
        {
            out.writeString ("p" + juce::String (k));
            juce::var (2).writeToStream (out);
        }
        out.writeCompressedInt (0);
    }
    return out.getMemoryBlock();
}
} // namespace

TEST (DocumentLimits, ReadersRefuseMoreNodesOrPropertiesThanTheLimits)
{
    using namespace kesh::document;
    // Nodes: the root and "envvol" count. Properties: the root's three count.
    const int nodes = (int) maxNodes - 2, properties = (int) maxProperties - 3, perNode = (int) maxPropertiesPerNode - 3;
    struct Case { const char* name; int nodes, properties, onRoot; bool valid; };
    // The cases come in pairs, one at a limit and one a single step over it. Those about total
    // properties also use the full number of nodes, to have enough points to spread them over.
    const Case cases[] = {
        { "nodes at the limit", nodes, 0, 0, true },
        { "one node more", nodes + 1, 0, 0, false },
        { "properties at the limit", nodes, properties, 0, true },
        { "one property more", nodes, properties + 1, 0, false },
        { "one node's properties at the limit", 0, 0, perNode, true },
        { "one property more on one node", 0, 0, perNode + 1, false },
    };
    for (const auto& c : cases)
    {
        const auto xml = xmlDocument (c.nodes, c.properties, c.onRoot);
        EXPECT_EQ (kesh::readPluginDataDocument (xml.data(), xml.size()).isValid(), c.valid) << "xml, " << c.name;
        const auto stream = streamDocument (c.nodes, c.properties, c.onRoot);
        const auto tree = kesh::readPluginDataDocument (stream.getData(), stream.getSize());
        EXPECT_EQ (tree.isValid(), c.valid) << "stream, " << c.name;
        // The bytes are well formed in the refused cases too, so the refusals above come from the
        // limits and not from a malformed stream.
        EXPECT_TRUE (kesh::isWellFormedValueTreeStream (stream.getData(), stream.getSize(), maxDepth)) << c.name;
    }

    // Through the processor: refused as damaged, nothing changes.
    StubProcessor p;
    const auto before = p.pluginData.toXmlString();
    const auto wide = xmlDocument (0, 0, 160000);
    // The text is intact XML, and its one unusual trait is the number of attributes on the root.
    // The message must still report damage, and the processor's tree must stay as it was.
    const auto result = p.loadPluginData (wide.data(), wide.size());
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("damaged")) << result.getErrorMessage();
    EXPECT_EQ (p.pluginData.toXmlString(), before);
}

//==================================================================================================
namespace
{
// Opens a named pipe for writing (without waiting) after a delay unless told to stop first:
// a reader blocked in opening the pipe is released, and the test sees that it was.
class PipeRescue
{
public:
    explicit PipeRescue (std::string fifoPath)
        : path (std::move (fifoPath)), thread ([this]
          {
              std::unique_lock<std::mutex> lock (mutex);
              // The predicate is checked before waiting as well, so a stop set early is not
              // missed. The result is false only if five seconds pass without it.
              if (cv.wait_for (lock, std::chrono::seconds (5), [this] { return stop; }))
                  return;
              // A non-blocking open for writing fails on a pipe that nobody has open for reading.
              // A valid descriptor therefore means a reader was there, waiting.
              const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0)
              {
                  // Set before the close, because the close is what ends a read still waiting on
                  // the pipe. The test then finds the flag already true when its call returns.
                  rescued = true;
                  ::close (fd);
              }
          })
    {
    }
    ~PipeRescue()
    {
        {
            // Changing stop under the lock prevents it from slipping in between the thread's check
            // and its sleep, which would lose the wake-up.
            const std::lock_guard<std::mutex> lock (mutex);
            stop = true;
        }
        cv.notify_all();
        // The thread uses the other members, so it has to finish before they are destroyed.
        thread.join();
    }
    // Atomic because the helper thread writes it while the test reads it without taking the lock.
    std::atomic<bool> rescued { false };

private:
    std::string path;
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    // Declared last: members are constructed in this order, and the thread may use the path,
    // mutex, condition variable and flag as soon as it starts.
    std::thread thread;
};

class FilePaths : public ::testing::Test
{
protected:
    // The user data is reset before and after, so pipes and links left by one test cannot reach
    // the next.
    void SetUp() override { keshtest::resetUserData(); }
    void TearDown() override { keshtest::resetUserData(); }

    juce::File scratch() const
    {
        auto f = keshtest::userDataFolder().getChildFile ("scratch");
        f.createDirectory();
        return f;
    }
};
} // namespace

TEST_F (FilePaths, PresetPathNamingADeviceOrPipeIsRefusedAtOnce)
{
    StubProcessor p;
    // Moves one parameter first, so that a failed load that fell back to the defaults would show
    // up in the comparison.
    p.params.setProperty (kesh::ids::levelwet, -3.0, nullptr);
    const auto before = p.pluginData.toXmlString();

    const auto fifo = scratch().getChildFile ("pipe.stubpreset");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = scratch().getChildFile ("zero.stubpreset");
    // The link has an ordinary preset name, so the refusal must depend on what the path leads to
    // and not on how it looks.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (link, true));

    // The paths fail in different ways if simply read: "/dev/zero" has no end, the pipe blocks
    // until a writer comes, and "/dev/null" looks like an empty file.
    for (const auto& path : { juce::String ("/dev/zero"), link.getFullPathName(), fifo.getFullPathName(), juce::String ("/dev/null") })
    {
        // A fresh helper for each path. It watches the pipe even when another path is being
        // loaded, and then finds no reader.
        PipeRescue rescue (fifo.getFullPathName().toStdString());
        const auto result = p.loadPresetFile (juce::File (path));
        EXPECT_FALSE (rescue.rescued) << path; // it never waited for a writer
        EXPECT_TRUE (result.failed()) << path;
        EXPECT_EQ (result.getErrorMessage(), "The preset path names a device or pipe, not a preset file.") << path;
        // The error is available afterwards from the processor too, with the same text as the
        // returned result.
        EXPECT_EQ (p.getLastFileError(), result.getErrorMessage());
        EXPECT_EQ (p.pluginData.toXmlString(), before) << path;
    }
    EXPECT_EQ (p.getProgramName (0), "Init");

    // A regular file still loads; a folder or a missing file reads as missing.
    const auto good = scratch().getChildFile ("Good.stubpreset");
    juce::MemoryBlock state;
    // The processor's saved state serves as the content of a valid preset file.
    p.getStateInformation (state);
    good.replaceWithData (state.getData(), state.getSize());
    EXPECT_TRUE (p.loadPresetFile (good).wasOk());
    EXPECT_EQ (p.loadPresetFile (scratch()).getErrorMessage(), "The preset file does not exist.");
    EXPECT_EQ (p.loadPresetFile (scratch().getChildFile ("none.stubpreset")).getErrorMessage(), "The preset file does not exist.");
}

TEST (PlatformFiles, ReadsRegularFilesUpToTheLimitOnly)
{
    testutil::TempFolder folder;
    const juce::File base (juce::String (folder.path().string()));
    const auto file = base.getChildFile ("data");
    file.replaceWithText ("0123456789");
    juce::MemoryBlock bytes;
    // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9. The
    // refusal also empties the block, so the earlier content is not left behind.
    EXPECT_EQ (kesh::platform::readRegularFile (file, 10, bytes), kesh::platform::FileReadResult::ok);
    EXPECT_EQ (bytes.toString(), "0123456789");
    EXPECT_EQ (kesh::platform::readRegularFile (file, 9, bytes), kesh::platform::FileReadResult::tooLarge);
    EXPECT_EQ (bytes.getSize(), 0u);
    const auto empty = base.getChildFile ("empty");
    empty.create();
    EXPECT_EQ (kesh::platform::readRegularFile (empty, 10, bytes), kesh::platform::FileReadResult::ok);
    EXPECT_EQ (bytes.getSize(), 0u);
    // For reading, a folder counts as missing, while getPathKind below reports it as a directory.
    EXPECT_EQ (kesh::platform::readRegularFile (base, 10, bytes), kesh::platform::FileReadResult::missing);
    EXPECT_EQ (kesh::platform::readRegularFile (juce::File ("/dev/zero"), 10, bytes), kesh::platform::FileReadResult::notRegularFile);

    // Starts at -1 so that the 10 must have been written by the call. For the device the size goes
    // back to 0 instead of keeping the previous result.
    juce::int64 size = -1;
    EXPECT_EQ (kesh::platform::getPathKind (file, size), kesh::platform::PathKind::regularFile);
    EXPECT_EQ (size, 10);
    EXPECT_EQ (kesh::platform::getPathKind (juce::File ("/dev/zero"), size), kesh::platform::PathKind::other);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (kesh::platform::getPathKind (base, size), kesh::platform::PathKind::directory);
    EXPECT_EQ (kesh::platform::getPathKind (base.getChildFile ("none"), size), kesh::platform::PathKind::missing);
}

TEST_F (FilePaths, SettingsFileThatIsADeviceOrPipeIsLeftAloneAndSettingsStayInMemory)
{
    const auto location = kesh::GlobalSettings::getSettingsFileLocation();
    // The settings folder may not exist after the reset, and both mkfifo and the link need it.
    location.getParentDirectory().createDirectory();
    for (const bool pipe : { true, false })
    {
        if (pipe)
            ASSERT_EQ (::mkfifo (location.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (location, true));
        {
            // The helper starts before the processor is built, since construction is where the
            // settings path would be opened. The block also ends both processors before the path
            // is checked, so anything they do on destruction is covered.
            PipeRescue rescue (location.getFullPathName().toStdString());
            StubProcessor p;
            EXPECT_FALSE (rescue.rescued) << pipe;
            EXPECT_TRUE (p.globalParams[kesh::ids::guiscale].equalsWithSameType (125.0)); // the defaults
            p.globalParams.setProperty (kesh::ids::guiscale, 150.0, nullptr);
            // Created while the first is still alive. The path cannot supply 150.0, so the value
            // has to come from the settings the two share.
            StubProcessor second; // shares the settings in memory
            EXPECT_EQ (second.globalParams[kesh::ids::guiscale].toString(), "150.0");
        }
        juce::int64 size = 0;
        EXPECT_EQ (kesh::platform::getPathKind (location, size), kesh::platform::PathKind::other) << pipe; // untouched
        // Frees the name for the next round, where mkfifo or the link would otherwise find it
        // taken. For the link this removes the link, not the device.
        location.deleteFile();
    }
}
