// Audio-thread CPU per second of audio while the editor edits the reverb (Init preset, 48 kHz,
// 512-sample blocks, the product editor on the processor). The message loop turns every 16 ms of
// audio, as a 60 Hz mouse delivers its events, and runs one editor event per turn:
//   - "select": a click on the next point of the volume layer (the selection moves every turn);
//   - "drag": one continuous drag of a volume point, a step every turn;
//   - "replan": no editor event; the volume envelope is set directly every 0.2 s of audio, the
//     most often the engine plans: the cost of re-planning alone, to hold the drag against.
// Every iteration runs one second of idle (the same turns without an event) and one second of the
// mode, each after an untimed lead-in (2 s of idle, so that no rendering of an earlier plan is
// left, and 0.5 s of the mode, so that its plans follow one another as they do while it goes on),
// and times only the processor's blocks (thread CPU time). The benchmark's
// time is the mode's CPU per second of audio; counters: x_idle, the mode's second over the idle
// one (median of the iterations' ratios); plans, plans per second of the mode; worst_ms and
// idle_worst_ms, the slowest block of each; msg_ms and idle_msg_ms, the message thread's CPU per
// second of each (the events and everything the turns of the loop run, settings records included).
// Goals: "select" within 1.2 times idle (a selection reaches no part of the sound); "drag" no
// dearer than "replan" (a drag costs the audio thread its plans, at most one per 0.2 s, and
// nothing per mouse event).
#include "bench/BenchSupport.h"
#include "lumiro/LumiroAudioProcessor.h"
#include "lumiro/gui/LumiroGUI.h"
#include "lumiro/engine/ReverbEngineInspection.h"

#include "kesh/core/Identifiers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
using benchsupport::threadSeconds;

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double turnSeconds = 0.016;

juce::MouseEvent eventOn (kesh::GraphDragHandle& h, juce::Point<float> pos, juce::ModifierKeys mods, juce::Point<float> down, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &h, &h,
                             now, down, now, 1, dragged);
}

enum Mode { select, drag, replan };

struct Session
{
    Session()
    {
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
        for (auto* layer : editor->envelopeEditor->layers)
            if (layer->controller.envelopeTree.tree.hasType (kesh::ids::volume))
                volume = layer;
        signal.setSize (2, block);
        // The whole response rendered and loaded.
        run (3.0, [] {}, [] {});
    }

    ~Session()
    {
        processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    struct Result
    {
        double cpu = 0.0, worst = 0.0;
        double messageCpu = 0.0; // the events and the turns of the message loop
        int plans = 0;
    };

    /** Seconds of audio: the event at every turn of the message loop, `every200ms` every 0.2 s
        of audio; only the blocks are timed. */
    template <typename Event, typename Slow>
    Result run (double seconds, Event&& event, Slow&& every200ms)
    {
        Result r;
        const int plansBefore = inspect (processor->getReverbData().getEngine()).getPlanCount();
        double nextTurn = 0.0, nextSlow = 0.2;
        juce::MidiBuffer midi;
        const int blocks = (int) (seconds * rate / block);
        for (int i = 0; i < blocks; ++i)
        {
            const double t = (double) i * block / rate;
            if (t >= nextTurn)
            {
                const double turnStart = threadSeconds();
                if (t >= nextSlow)
                {
                    every200ms();
                    nextSlow += 0.2;
                }
                event();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                r.messageCpu += threadSeconds() - turnStart;
                nextTurn += turnSeconds;
            }
            signal.clear();
            if (i % 24 == 0)
                for (int ch = 0; ch < 2; ++ch)
                    signal.setSample (ch, 0, 0.5f);
            const double start = threadSeconds();
            processor->processBlock (signal, midi);
            const double spent = threadSeconds() - start;
            r.cpu += spent;
            r.worst = std::max (r.worst, spent);
        }
        benchmark::DoNotOptimize (signal.getReadPointer (0)[0]);
        r.plans = inspect (processor->getReverbData().getEngine()).getPlanCount() - plansBefore;
        return r;
    }

    std::unique_ptr<LumiroAudioProcessor> processor = std::make_unique<LumiroAudioProcessor>();
    std::unique_ptr<LumiroGUI> editor = std::make_unique<LumiroGUI> (processor.get());
    kesh::CSplineHandlesControl* volume = nullptr;
    juce::AudioBuffer<float> signal;
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_EditingAudioLoad (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    static benchsupport::TempUserFolders folders ("lumiro-bench", "LUMIRO_DATA_PATH");
    const auto mode = (Mode) state.range (0);
    Session s;
    if (s.volume == nullptr || s.volume->pointHandles.size() < 4)
    {
        state.SkipWithError ("no volume layer with four points");
        return;
    }

    auto& handles = s.volume->pointHandles;
    int step = 0;
    const auto selectNext = [&] {
        auto& h = *handles[1 + step++ % 3];
        const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
        const auto at = h.pixelPosition - h.getPosition().toFloat();
        juce::ModifierKeys::currentModifiers = left;
        h.mouseDown (eventOn (h, at, left, at, false));
        juce::ModifierKeys::currentModifiers = {};
        h.mouseUp (eventOn (h, at, {}, at, false));
    };
    // The drag holds point 2 from the start and moves it around its place, a new position every
    // step.
    auto& held = *handles[2];
    const auto pressedAt = held.pixelPosition - held.getPosition().toFloat();
    const auto dragStep = [&] {
        ++step;
        const juce::Point<float> offset ((float) (step % 9) - 4.0f, (float) (step % 7) - 3.0f);
        held.mouseDrag (eventOn (held, pressedAt + offset, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), pressedAt, true));
    };
    auto& controller = *s.processor->getReverbData().getEnvelopeController (kesh::ids::volume);
    const auto setDirectly = [&] {
        auto p = controller.getPoint (2);
        p.target = p.target > 0.75f ? 0.7f : 0.8f;
        controller.setPoint (2, p);
    };
    if (mode == drag)
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        held.mouseDown (eventOn (held, pressedAt, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), pressedAt, false));
    }

    std::vector<double> ratios, worst, idleWorst, messageCpu, idleMessageCpu;
    double plans = 0.0;
    const auto runMode = [&] (double seconds) {
        if (mode == select)
            return s.run (seconds, selectNext, [] {});
        if (mode == drag)
            return s.run (seconds, dragStep, [] {});
        return s.run (seconds, [] {}, setDirectly);
    };
    for (auto _ : state)
    {
        s.run (2.0, [] {}, [] {});
        const auto idle = s.run (1.0, [] {}, [] {});
        runMode (0.5);
        const auto r = runMode (1.0);
        state.SetIterationTime (r.cpu);
        ratios.push_back (r.cpu / idle.cpu);
        worst.push_back (r.worst);
        idleWorst.push_back (idle.worst);
        messageCpu.push_back (r.messageCpu);
        idleMessageCpu.push_back (idle.messageCpu);
        plans += r.plans;
    }
    if (mode == drag)
    {
        juce::ModifierKeys::currentModifiers = {};
        held.mouseUp (eventOn (held, pressedAt, {}, pressedAt, true));
    }
    state.counters["x_idle"] = median (ratios);
    state.counters["plans"] = plans / (double) std::max<benchmark::IterationCount> (state.iterations(), 1);
    state.counters["worst_ms"] = 1000.0 * median (worst);
    state.counters["idle_worst_ms"] = 1000.0 * median (idleWorst);
    state.counters["msg_ms"] = 1000.0 * median (messageCpu);
    state.counters["idle_msg_ms"] = 1000.0 * median (idleMessageCpu);
    state.SetLabel (mode == select ? "select" : mode == drag ? "drag" : "replan");
}
} // namespace

BENCHMARK (BM_EditingAudioLoad)->ArgName ("mode")->DenseRange (0, 2)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);
