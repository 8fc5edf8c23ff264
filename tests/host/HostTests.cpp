// The built plug-in modules as a host sees them, loaded through JUCE's own hosting code:
// identity, buses, processing and state round trips.
#include <gtest/gtest.h>
// After gtest: the X headers' macros would break its own.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <thread>

namespace
{
// The modules keep settings and presets in the per-user folders: point them at a temporary
// folder before any module loads, so that the tests never touch the user's real ones. It is set
// up before the first test rather than during static initialisation, where JUCE's own globals
// may not be initialised yet.
struct TemporaryUserFolders : ::testing::Environment
{
    void SetUp() override
    {
        folder = juce::File::createTempFile ("lumiro-host-tests");
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("LUMIRO_DATA_PATH");
    }
    void TearDown() override { folder.deleteRecursively(); }
    juce::File folder;
};
auto* const userFolders = static_cast<TemporaryUserFolders*> (::testing::AddGlobalTestEnvironment (new TemporaryUserFolders));

struct ModuleCase
{
    const char* format;
    const char* path;
};
// Its name, in the test's name as ctest lists it (by default the object's bytes, which change
// from build to build).
void PrintTo (const ModuleCase& b, std::ostream* os) { *os << b.format; }

std::vector<ModuleCase> modules()
{
    std::vector<ModuleCase> m { { "VST3", LUMIRO_VST3_PATH } };
    if (juce::String (LUMIRO_VST2_PATH).isNotEmpty())
        m.push_back ({ "VST", LUMIRO_VST2_PATH });
    return m;
}

class Host
{
public:
    Host() { formats.addDefaultFormats(); }

    std::unique_ptr<juce::PluginDescription> describe (const ModuleCase& m)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        for (auto* f : formats.getFormats())
            if (f->getName() == m.format && f->fileMightContainThisPluginType (m.path))
                f->findAllTypesForFile (types, m.path);
        if (types.isEmpty())
            return nullptr;
        return std::make_unique<juce::PluginDescription> (*types[0]);
    }

    std::unique_ptr<juce::AudioPluginInstance> create (const juce::PluginDescription& d, double rate, int block)
    {
        juce::String error;
        auto p = formats.createPluginInstance (d, rate, block, error);
        EXPECT_NE (p, nullptr) << error;
        return p;
    }

    juce::AudioPluginFormatManager formats;
};

void prepareStereo (juce::AudioPluginInstance& p, double rate, int block)
{
    p.enableAllBuses();
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);
}

// Runs `blocks` blocks of a stereo test signal; returns false on a non-finite output sample.
bool processSignal (juce::AudioPluginInstance& p, int blocks, int block, double& energy)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    energy = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, b == 0 && i == 0 ? 1.0f : 0.25f * std::sin (0.01f * (float) (b * block + i) + (float) ch));
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                const float v = buffer.getSample (ch, i);
                if (! std::isfinite (v))
                    return false;
                energy += (double) v * v;
            }
    }
    return true;
}
} // namespace

double energyUnused = 0.0;

class HostedModule : public ::testing::TestWithParam<ModuleCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInit;
    Host host;
};

TEST_P (HostedModule, DescribesItselfWithTheProductIdentity)
{
    auto d = host.describe (GetParam());
    ASSERT_NE (d, nullptr) << "no plug-in found in " << GetParam().path;
    EXPECT_EQ (d->name, "Lumiro");
    EXPECT_EQ (d->manufacturerName, "Korvane");
    EXPECT_TRUE (d->version.startsWith (LUMIRO_VERSION)) << d->version;
    EXPECT_FALSE (d->isInstrument);
    if (juce::String (GetParam().format) == "VST3")
        EXPECT_TRUE (d->category.contains ("Reverb")) << d->category;

    auto plugin = host.create (*d, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
}

TEST_P (HostedModule, ProcessesAudioAndRoundTripsItsState)
{
    auto d = host.describe (GetParam());
    ASSERT_NE (d, nullptr);
    auto plugin = host.create (*d, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    prepareStereo (*plugin, 48000.0, 512);
    double energy = 0;
    ASSERT_TRUE (processSignal (*plugin, 20, 512, energy));
    EXPECT_GT (energy, 0.0);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);
    plugin->releaseResources();

    auto second = host.create (*d, 48000.0, 512);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    second->getStateInformation (again);
    EXPECT_EQ (saved, again);

    prepareStereo (*second, 48000.0, 512);
    ASSERT_TRUE (processSignal (*second, 4, 512, energy));
    second->releaseResources();
}

TEST_P (HostedModule, AcceptsTheSupportedBusLayoutsOnly)
{
    if (juce::String (GetParam().format) != "VST3")
        GTEST_SKIP() << "VST2 hosts cannot query a plug-in's bus layouts";
    auto d = host.describe (GetParam());
    ASSERT_NE (d, nullptr);
    auto plugin = host.create (*d, 44100.0, 256);
    ASSERT_NE (plugin, nullptr);
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (stereo, stereo)));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (mono, stereo)));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (mono, mono)));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (stereo, mono)));
}

TEST_P (HostedModule, Exposes32ParametersWithTheBypassInSlot0)
{
    auto d = host.describe (GetParam());
    ASSERT_NE (d, nullptr);
    auto plugin = host.create (*d, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), 32);
    EXPECT_EQ (parameters[0]->getName (100), "Bypass");
    for (int i = 1; i < 32; ++i)
    {
        // Slots the product leaves unbound are named after their index.
        const auto name = parameters[i]->getName (100);
        EXPECT_TRUE (name.isNotEmpty());
        if (name.startsWith ("reserve"))
            EXPECT_EQ (name, "reserve" + juce::String (i));
    }
    if (juce::String (GetParam().format) == "VST3")
    {
        // The module names slot 0 as its bypass, so the host adds no bypass of its own.
        EXPECT_EQ (plugin->getBypassParameter(), parameters[0]);
        EXPECT_EQ (parameters[0]->getNumSteps(), 2);
    }
    else
        EXPECT_EQ (plugin->getProgramName (0), "Init"); // VST3 shows no program list for one program
    EXPECT_TRUE (userFolders->folder.getChildFile ("Korvane/Lumiro/Presets/Init.lmropreset").existsAsFile());

    // Bypassed, the module passes the input through after its fade.
    prepareStereo (*plugin, 48000.0, 512);
    parameters[0]->setValueNotifyingHost (1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 6; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 512);
        plugin->processBlock (buffer, midi);
    }
    EXPECT_EQ (buffer.getSample (0, 511), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 0), 0.5f);
    plugin->releaseResources();
}

TEST_P (HostedModule, ReverberatesAnImpulseAndReportsItsTail)
{
    auto d = host.describe (GetParam());
    ASSERT_NE (d, nullptr);
    auto plugin = host.create (*d, 48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), 32);
    EXPECT_EQ (parameters[5]->getName (100), "Dry Level");
    EXPECT_EQ (parameters[26]->getName (100), "Inp Dyn Thresh");
    parameters[5]->setValueNotifyingHost (0.0f); // dry "off": the reverb alone

    prepareStereo (*plugin, 48000.0, 256);
    // The tail is the reverb's: the Init preset's 1.5 s with its 0.1 s end plus its pre-delay.
    EXPECT_GT (plugin->getTailLengthSeconds(), 1.4);
    EXPECT_LE (plugin->getTailLengthSeconds(), 20.6);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    double early = 0.0, middle = 0.0, late = 0.0;
    const int blocks = (int) (2.5 * 48000.0 / 256);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        if (b == 0)
            buffer.setSample (0, 0, 1.0f), buffer.setSample (1, 0, 1.0f);
        plugin->processBlock (buffer, midi);
        const double seconds = b * 256 / 48000.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                const double v = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (v));
                (seconds < 0.3 ? early : seconds < 1.0 ? middle : seconds > 1.8 ? late : energyUnused) += v * v;
            }
    }
    EXPECT_GT (early, 1e-4);            // it reverberates
    EXPECT_GT (middle, 1e-6 * early);   // with a tail
    EXPECT_LT (middle, early);          // that decays
    EXPECT_LT (late, 1e-6 * early);     // and ends
    plugin->releaseResources();
}

//==================================================================================================
// Host state integrity: what the host set just before a save is in it; a load made just after the
// host moved parameters wins over those moves, now and after the module's timer has run.
namespace
{
// Tree-routed (reverb time, pre-delay, room size, ducking amount) and read per block by the
// audio thread (dry level, input threshold).
constexpr int integritySlots[] = { 2, 4, 10, 29, 5, 26 };

float otherValue (float v, int k) { return v < 0.5f ? 0.6f + 0.05f * (float) k : 0.1f + 0.05f * (float) k; }

std::vector<float> valuesOf (juce::AudioPluginInstance& p)
{
    std::vector<float> v;
    for (int slot : integritySlots)
        v.push_back (p.getParameters()[slot]->getValue());
    return v;
}

void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace

TEST_P (HostedModule, StateHoldsAndSupersedesTheHostsLastChanges)
{
    auto d = host.describe (GetParam());
    ASSERT_NE (d, nullptr);
    auto plugin = host.create (*d, 48000.0, 512);
    auto fresh = host.create (*d, 48000.0, 512);
    ASSERT_TRUE (plugin != nullptr && fresh != nullptr);
    const auto& parameters = plugin->getParameters();

    juce::MemoryBlock original;
    plugin->getStateInformation (original);
    const auto originalValues = valuesOf (*plugin);

    // A save right after each change holds it.
    for (int k = 0; k < (int) std::size (integritySlots); ++k)
    {
        const int slot = integritySlots[k];
        const float wanted = otherValue (originalValues[(size_t) k], k);
        parameters[slot]->setValue (wanted);
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        fresh->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_NEAR (fresh->getParameters()[slot]->getValue(), wanted, 2e-3f) << "slot " << slot;
    }

    // A load right after the host moved every parameter leaves them all at the loaded values.
    for (int k = 0; k < (int) std::size (integritySlots); ++k)
        parameters[integritySlots[k]]->setValue (otherValue (originalValues[(size_t) k], k + 3));
    plugin->setStateInformation (original.getData(), (int) original.getSize());
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto values = valuesOf (*plugin);
        for (size_t k = 0; k < values.size(); ++k)
            EXPECT_NEAR (values[k], originalValues[k], 1e-5f) << "slot " << integritySlots[k] << ", pass " << pass;
        juce::MemoryBlock again;
        plugin->getStateInformation (again);
        EXPECT_TRUE (again == original) << "pass " << pass;
        runMessageLoop (300); // the module's timer runs meanwhile
    }
}

TEST_P (HostedModule, StateCallsFromAWorkerThreadWhileTheMessageThreadRuns)
{
    auto d = host.describe (GetParam());
    ASSERT_NE (d, nullptr);
    auto plugin = host.create (*d, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    prepareStereo (*plugin, 48000.0, 512);
    juce::MemoryBlock original;
    plugin->getStateInformation (original);
    const auto originalValues = valuesOf (*plugin);

    std::atomic<bool> done { false };
    std::atomic<int> wrongLoads { 0 };
    std::thread worker ([&]
    {
        for (int i = 0; i < 40; ++i)
        {
            const int k = i % (int) std::size (integritySlots);
            plugin->getParameters()[integritySlots[k]]->setValue (otherValue (originalValues[(size_t) k], i % 7));
            juce::MemoryBlock saved;
            plugin->getStateInformation (saved);
            plugin->setStateInformation (original.getData(), (int) original.getSize());
            if (std::abs (plugin->getParameters()[integritySlots[k]]->getValue() - originalValues[(size_t) k]) > 1e-5f)
                ++wrongLoads;
        }
        done = true;
    });
    while (! done)
        runMessageLoop (5);
    worker.join();
    EXPECT_EQ (wrongLoads.load(), 0);
    runMessageLoop (100);
    juce::MemoryBlock again;
    plugin->getStateInformation (again);
    EXPECT_TRUE (again == original);
    plugin->releaseResources();
}

// The plug-in's own editor, created through the format's editor interface three times in a row,
// each closed again before the next opens (leaks show at shutdown in the sanitizer build). It is
// not put on the screen: the hosting copy of JUCE and the module's own copy would share one X
// connection's window properties.
TEST_P (HostedModule, OpensAndClosesItsEditorRepeatedly)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the editor needs a display";
    auto d = host.describe (GetParam());
    ASSERT_NE (d, nullptr);
    auto plugin = host.create (*d, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->hasEditor());
    for (int i = 0; i < 3; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        // The design size of 578 x 336 at the user's GUI scale.
        EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 578.0 / 336.0, 0.02);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}

//==================================================================================================
// A host that destroys its window, and with it the editor's window inside it, before it removes the
// editor. Nothing the plug-in does about its dead windows (or, without a window manager, about
// atoms that do not exist) may end the host: an X error of the plug-in's connection that reaches
// Xlib's default handler exits the process, and ends this test with it.
namespace
{
// The hosting copy of JUCE in this test program touches the destroyed windows itself while it
// takes its embedding component apart: the errors of the host's own connection are ignored here,
// and everything else goes on to the handler that was there before (Xlib's default).
struct HostSideErrorHandler
{
    HostSideErrorHandler()
    {
        hostConnection = juce::XWindowSystem::getInstance()->getDisplay();
        before = juce::X11Symbols::getInstance()->xSetErrorHandler (handle);
    }
    ~HostSideErrorHandler() { juce::X11Symbols::getInstance()->xSetErrorHandler (before); }

    static int handle (::Display* display, XErrorEvent* event)
    {
        if (display == hostConnection)
            return 0;
        return before != nullptr ? before (display, event) : 0;
    }
    static inline ::Display* hostConnection = nullptr;
    static inline XErrorHandler before = nullptr;
};

// The window manager named by LUMIRO_TEST_WINDOW_MANAGER (a command line), started on this test's
// display and stopped again; nothing when the variable is not set.
struct WindowManager
{
    WindowManager()
    {
        const auto command = juce::SystemStats::getEnvironmentVariable ("LUMIRO_TEST_WINDOW_MANAGER", {});
        if (command.isEmpty())
            return;
        requested = true;
        running = process.start (command, 0) && waitUntilManaged();
    }
    ~WindowManager()
    {
        if (process.isRunning())
            process.kill();
    }

    // A window manager announces itself on the root window.
    static bool waitUntilManaged()
    {
        auto* x = juce::X11Symbols::getInstance();
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        const auto check = x->xInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);
        for (int i = 0; i < 200; ++i)
        {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            x->xGetWindowProperty (display, x->xRootWindow (display, x->xDefaultScreen (display)), check, 0, 1, False,
                                   AnyPropertyType, &type, &format, &items, &after, &data);
            if (data != nullptr)
                x->xFree (data);
            if (items > 0)
                return true;
            juce::Thread::sleep (10);
        }
        return false;
    }

    juce::ChildProcess process;
    bool requested = false, running = false;
};
} // namespace

TEST_P (HostedModule, EditorOutlivesItsHostWindow)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the editor needs a display";
    WindowManager windowManager;
    if (windowManager.requested)
        ASSERT_TRUE (windowManager.running) << "the window manager did not start";
    const HostSideErrorHandler hostErrors;

    auto d = host.describe (GetParam());
    ASSERT_NE (d, nullptr);
    auto plugin = host.create (*d, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    for (int pass = 0; pass < 2; ++pass) // and again with a new editor
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        runMessageLoop (300);
        editor->removeFromDesktop(); // the host's window goes, the editor's inside it too
        editor.reset();
        runMessageLoop (100);
    }
    plugin.reset();
    runMessageLoop (100);
    SUCCEED() << "the host is still running";
}

//==================================================================================================
// With the editor open, state calls from a host worker thread. JUCE's hosting code holds its own
// message thread through each call (as a host may), and in this process that is the module's
// message thread too: a hand-over to it cannot run until the call has returned. Every call still
// returns promptly, every save holds what the host set just before it, the loads win once
// the message thread has run, and a parameter thread beside them is not held up. Limit: 250 ms,
// still far below the message thread's hand-over time of old; the module's own wait is 10 ms, but
// the VST2 host's lock waits while its message thread applies a load, and on a machine busy with
// other work (a parallel test run) that load alone has taken over 50 ms. The sanitizer build reads
// and writes its documents several times slower and keeps the same 250 ms.
namespace
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMIRO_HOST_TEST_TSAN 1
#endif
#endif
#ifndef LUMIRO_HOST_TEST_TSAN
#define LUMIRO_HOST_TEST_TSAN 0
#endif
// Under ThreadSanitizer the VST2 host's lock waits while its message thread applies a load (the
// editor rebuilt at a twentieth of its speed: up to 2.6 s seen), however short the module's own
// hand-over: there the run looks for races and the limit only catches a call that never returns.
constexpr int stateCallLimitMs = LUMIRO_HOST_TEST_TSAN ? 10000 : 250;
} // namespace

TEST_P (HostedModule, StateCallsFromAWorkerThreadWithTheEditorOpen)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the editor needs a display";
    const HostSideErrorHandler hostErrors; // without a window manager the host's window has its own
    auto d = host.describe (GetParam());
    ASSERT_NE (d, nullptr);
    auto plugin = host.create (*d, 48000.0, 512);
    auto fresh = host.create (*d, 48000.0, 512);
    ASSERT_TRUE (plugin != nullptr && fresh != nullptr);
    prepareStereo (*plugin, 48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    runMessageLoop (300);

    const auto& parameters = plugin->getParameters();
    juce::MemoryBlock original;
    plugin->getStateInformation (original);
    const auto originalValues = valuesOf (*plugin);

    constexpr int rounds = 2, slots = (int) std::size (integritySlots);
    std::vector<juce::MemoryBlock> saves ((size_t) (rounds * slots));
    std::vector<float> wanted (saves.size());
    std::atomic<int> calls { 0 }, slowCalls { 0 }, slowestMs { 0 };
    std::atomic<long> parameterChanges { 0 };
    // The whole run is tried again once when a call was late: a machine busy with other work may
    // delay a thread now and then, a call that waits for the message thread is late every time.
    for (int attempt = 0; attempt < 2 && (attempt == 0 || slowCalls > 0); ++attempt)
    {
        calls = slowCalls = 0;
        parameterChanges = 0;
        std::atomic<bool> done { false };
        std::thread parameterThread ([&]
        {
            for (int i = 0; ! done; ++i)
            {
                parameters[11]->setValue ((float) (i % 100) * 0.01f); // the reflections' level
                ++parameterChanges;
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }
        });
        std::thread worker ([&]
        {
            auto timed = [&] (auto&& call)
            {
                const auto start = std::chrono::steady_clock::now();
                call();
                ++calls;
                const auto ms = (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
                slowestMs = std::max (slowestMs.load(), ms);
                if (ms > stateCallLimitMs)
                    ++slowCalls;
            };
            for (size_t i = 0; i < saves.size(); ++i)
            {
                const int k = (int) i % slots;
                wanted[i] = otherValue (originalValues[(size_t) k], (int) i);
                parameters[integritySlots[k]]->setValue (wanted[i]);
                timed ([&] { plugin->getStateInformation (saves[i]); });
                timed ([&] { plugin->setStateInformation (original.getData(), (int) original.getSize()); });
                // The host's own pace: the hosting code's lock on its message thread (taken at the
                // start of every call) otherwise waits for the load that thread is still applying.
                std::this_thread::sleep_for (std::chrono::milliseconds (25));
            }
            done = true;
        });
        while (! done)
            runMessageLoop (5);
        worker.join();
        parameterThread.join();
        runMessageLoop (100);
    }

    EXPECT_EQ (slowCalls.load(), 0) << "of " << calls.load() << " calls over " << stateCallLimitMs << " ms (slowest "
                                   << slowestMs.load() << " ms)";
    EXPECT_GT (parameterChanges.load(), 4L * calls.load());
    for (size_t i = 0; i < saves.size(); ++i)
    {
        const int slot = integritySlots[i % (size_t) slots];
        fresh->setStateInformation (saves[i].getData(), (int) saves[i].getSize());
        EXPECT_NEAR (fresh->getParameters()[slot]->getValue(), wanted[i], 2e-3f) << "slot " << slot << ", save " << i;
    }
    runMessageLoop (300);
    const auto values = valuesOf (*plugin);
    for (size_t k = 0; k < values.size(); ++k)
        EXPECT_NEAR (values[k], originalValues[k], 1e-5f) << "slot " << integritySlots[k];
    editor.reset();
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedModule, ::testing::ValuesIn (modules()),
                          [] (const ::testing::TestParamInfo<ModuleCase>& info) { return std::string (info.param.format); });
