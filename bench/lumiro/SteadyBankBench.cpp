// The render segment bank in steady state, driven as the engine drives it (one bank call per host
// block, input in place), against zita-convolver with its fast options (FFTW_MEASURE plans,
// vector mode) on the same responses, blocks and input, in the same run.
//
// Responses: 10 s and 5 s of stereo decaying noise at 48 kHz; blocks of 64, 256 and 1024 samples;
// input: continuous noise on both channels (the bank skips silent input, so sparse input would
// understate its steady cost). Sides:
//   bank           the engine's segment plan for the response, convolution only (effects off,
//                  width 1, balance centred, no input crossfeed, output all-pass bypassed)
//   bank defaults  the same plan with the product's defaults: input crossfeed 0.75, widths 0.25
//                  below and 0.75 above 100 Hz, balance centred, the output all-pass running
//   zita fast      zita-convolver, one quantum per block, partitions from the block up to 8192
//
// Before it is timed every side streams one response length of input untimed; the plain bank
// streams it from a cleared history, and its output there (zita's at the end, where its history
// holds only this input) is checked against the direct convolution in double precision (largest
// error over windows of 256 samples, relative to their peak; a side off by more than 1e-4 is
// skipped, and the table marks errors above 1e-6).
//
// Each benchmark is one round of one response and block size, offline (blocks back to back, 8 s
// of audio per side) or paced (each block at its real-time deadline, 4 s per side, so caches go
// cold between blocks and helper threads compete as in a host). Within a round the three sides
// take turns in eight chunks each, so they meet the same load of the machine; CPU is process CPU
// time per second of audio (zita's worker threads included: after each chunk the bench waits
// until they have done what the chunk left them, so that no side is charged for another's). Five
// rounds run one after the other; a ratio comes from one round, and the table gives medians over
// the rounds with their range, and for the paced blocks the times on the calling thread (wall,
// and the worst in its CPU time) as a share of the block period.
//
// Pin the run to one core (taskset -c N): the helper threads then compete with the audio thread
// as they would on a busy host.
#include "ConvolutionAnchors.h"
#include "bench/BenchSupport.h"
#include "lumiro/engine/RenderSegmentBank.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kInputLength = 1 << 16;
constexpr int kRounds = 5;
constexpr int kTurns = 8;
constexpr double kOfflineSeconds = 8.0; // per side and round
constexpr double kPacedSeconds = 4.0;
constexpr int kResponseSeconds[] = { 10, 5 };
constexpr int kBlocks[] = { 64, 256, 1024 };

struct Material : benchanchors::NoiseMaterial
{
    explicit Material (int seconds) : NoiseMaterial ((int) (seconds * kRate), kInputLength, 4100 + (unsigned) seconds) {}

    int length() const { return (int) response[0].size(); }
    // Input sample t of channel c (the noise repeats every kInputLength samples).
    float in (int c, int64_t t) const { return input[c][(size_t) (t % kInputLength)]; }
};

const Material& material (int seconds)
{
    static std::map<int, std::unique_ptr<Material>> cache;
    auto& m = cache[seconds];
    if (m == nullptr)
        m = std::make_unique<Material> (seconds);
    return *m;
}


// ---- sides ------------------------------------------------------------------------------------------

enum class Kind { bank, bankDefaults, zita };
constexpr Kind kKinds[] = { Kind::bank, Kind::bankDefaults, Kind::zita };

const char* kindName (Kind k)
{
    switch (k)
    {
        case Kind::bank: return "bank";
        case Kind::bankDefaults: return "bank defaults";
        case Kind::zita: return "zita fast";
    }
    return "";
}

// A prepared side with its stream position (input time of its next block).
struct Side
{
    std::function<void (const float* const* in, float* const* out)> process;
    std::shared_ptr<void> owner;
    int64_t time = 0;
    double error = -1.0; // against the direct convolution (plain bank only)
    std::string failure;
};

std::shared_ptr<kesh::RenderSegmentBank> makeBank (const Material& m, int block, bool defaults)
{
    auto bank = std::make_shared<kesh::RenderSegmentBank>();
    const float* response[2] = { m.response[0].data(), m.response[1].data() };
    benchanchors::preparePlainBank (*bank, response, m.length(), kRate, block);
    if (defaults)
    {
        bank->setOutputAllpassBypassed (false);
        for (int i = 0; i < bank->segmentCount; ++i)
        {
            kesh::SegmentParameters p;
            p.widthHigh = 0.75f;
            p.widthLow = 0.25f;
            p.widthCrossover = 100.0f;
            p.balance = 0.5f;
            p.inputCrossover = 0.75f;
            p.phaseDistortion = 0.0f;
            bank->updateSegment (i, p);
        }
    }
    return bank;
}

std::function<void (const float* const*, float* const*)> bankProcess (kesh::RenderSegmentBank* bank, int block)
{
    static const std::vector<int> none;
    return [bank, block] (const float* const* in, float* const* out) {
        for (int c = 0; c < 2; ++c)
            std::copy (in[c], in[c] + block, out[c]);
        const kesh::ChannelSpan spans[2] = { { out[0], block }, { out[1], block } };
        bank->process (spans, none);
    };
}

// Streams `blocks` blocks of the material's input through the side from its stream position;
// out (when given) receives the output from the side's current time on.
void stream (Side& side, const Material& m, int block, int64_t blocks, std::vector<float>* out = nullptr)
{
    std::vector<float> in[2] = { std::vector<float> ((size_t) block), std::vector<float> ((size_t) block) };
    std::vector<float> o[2] = { std::vector<float> ((size_t) block), std::vector<float> ((size_t) block) };
    for (int64_t b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                in[c][(size_t) i] = m.in (c, side.time + i);
        const float* ip[2] = { in[0].data(), in[1].data() };
        float* op[2] = { o[0].data(), o[1].data() };
        side.process (ip, op);
        if (out != nullptr)
            for (int c = 0; c < 2; ++c)
                out[c].insert (out[c].end(), o[c].begin(), o[c].end());
        side.time += block;
    }
}

// Largest error of the output (out[c][t] for input times t from 0) against the direct convolution
// in double precision over windows of 256 samples from the given times, relative to the largest
// reference sample there.
double directError (const Material& m, const std::vector<float> out[2], std::initializer_list<int64_t> windows)
{
    const int L = m.length();
    const int64_t n = (int64_t) out[0].size();
    double err = 0.0, peak = 0.0;
    for (const int64_t w : windows)
        for (int c = 0; c < 2; ++c)
            for (int64_t t = w; t < w + 256 && t < n; ++t)
            {
                double ref = 0.0;
                for (int64_t k = 0; k < L && k <= t; ++k)
                    ref += (double) m.response[c][(size_t) k] * (double) m.in (c, t - k);
                peak = std::max (peak, std::abs (ref));
                err = std::max (err, std::abs (ref - (double) out[c][(size_t) t]));
            }
    return peak > 0.0 ? err / peak : 1.0;
}

Side makeSide (Kind kind, int seconds, int block)
{
    const Material& m = material (seconds);
    const int64_t warmBlocks = m.length() / block + 4;
    Side side;
    if (kind == Kind::zita)
    {
#ifdef LUMIRO_BENCH_ZITA
        const float* response[2] = { m.response[0].data(), m.response[1].data() };
        const float* warm[2] = { m.input[0].data(), m.input[1].data() };
        Convproc* conv = benchanchors::runningZitaConvolver (response, m.length(), block, warm, kInputLength, kRate,
                                                             benchanchors::zitaFastOptions);
        if (conv == nullptr)
        {
            side.failure = "zita-convolver could not be configured";
            return side;
        }
        side.process = [conv, block] (const float* const* in, float* const* out) {
            benchanchors::processZita (*conv, in, out, block);
        };
        // Its history held other input before: only output a response length on is checked.
        std::vector<float> out[2];
        stream (side, m, block, (m.length() + 512) / block + 4, out);
        const int64_t n = (int64_t) out[0].size();
        side.error = directError (m, out, { n - 512, n - 256 });
#else
        side.failure = "built without zita-convolver";
        return side;
#endif
    }
    else
    {
        auto bank = makeBank (m, block, kind == Kind::bankDefaults);
        side.owner = bank;
        side.process = bankProcess (bank.get(), block);
        if (kind == Kind::bank)
        {
            std::vector<float> out[2];
            stream (side, m, block, warmBlocks, out);
            side.error = directError (m, out, { m.length() / 3, m.length() - 128, (int64_t) out[0].size() - 256 });
        }
        else
        {
            stream (side, m, block, warmBlocks);
        }
    }
    if (side.error >= 0.0 && ! (side.error < 1e-4))
        side.failure = "output differs from the direct convolution: error " + std::to_string (side.error);
    return side;
}

// ---- rows and figures -------------------------------------------------------------------------------

struct Key
{
    int seconds;
    int block;
    Kind kind;
    bool operator< (const Key& o) const
    {
        return std::tie (seconds, block, kind) < std::tie (o.seconds, o.block, o.kind);
    }
};

Side& side (const Key& k)
{
    static std::map<Key, Side> sides;
    auto it = sides.find (k);
    if (it == sides.end())
        it = sides.emplace (k, makeSide (k.kind, k.seconds, k.block)).first;
    return it->second;
}

struct Figures
{
    double offline[kRounds] = {}; // CPU s / s per round (0: not run)
    double paced[kRounds] = {};
    std::vector<float> pacedBlockMicros;  // every paced block of every round, calling thread, wall
    std::vector<float> pacedThreadMicros; // the same in the calling thread's CPU time
    double error = -1.0;
};

std::map<Key, Figures>& figures()
{
    static std::map<Key, Figures> f;
    return f;
}

// Waits (sleeping, so that helper threads on the same core get it) until the process has used no
// more than 20 us of CPU over 2 ms, at most 200 ms.
void settle()
{
    for (int i = 0; i < 100; ++i)
    {
        const double c0 = benchsupport::processSeconds();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        if (benchsupport::processSeconds() - c0 < 20e-6)
            return;
    }
}

// `blocks` blocks of the side, offline or paced; returns the process CPU seconds they took.
double runChunk (Side& s, const Material& m, int block, int64_t blocks, bool paced, Figures& f)
{
    std::vector<float> in[2] = { std::vector<float> ((size_t) block), std::vector<float> ((size_t) block) };
    std::vector<float> out[2] = { std::vector<float> ((size_t) block), std::vector<float> ((size_t) block) };
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (block / kRate));
    auto deadline = Clock::now();
    const double cpuStart = benchsupport::processSeconds();
    for (int64_t b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                in[c][(size_t) i] = m.in (c, s.time + i);
        if (paced)
        {
            deadline += period;
            std::this_thread::sleep_until (deadline);
        }
        const float* ip[2] = { in[0].data(), in[1].data() };
        float* op[2] = { out[0].data(), out[1].data() };
        const auto t0 = Clock::now();
        const double c0 = paced ? benchsupport::threadSeconds() : 0.0;
        s.process (ip, op);
        if (paced)
        {
            f.pacedThreadMicros.push_back ((float) (1e6 * (benchsupport::threadSeconds() - c0)));
            f.pacedBlockMicros.push_back ((float) std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
        }
        benchmark::DoNotOptimize (out[0].data());
        benchmark::DoNotOptimize (out[1].data());
        s.time += block;
    }
    // The side's helper threads finish what its blocks left them before the next side's chunk
    // begins: a zita-convolver's workers lag the calling thread by up to a period of their
    // partition level, and that work would otherwise be counted for whichever side runs next.
    settle();
    return benchsupport::processSeconds() - cpuStart;
}

// One round of one response and block size, offline or paced: the sides take turns, a chunk of
// audio each per turn, so that every side meets the same conditions of the shared machine.
void runRound (benchmark::State& state, int seconds, int block, bool paced, int round)
{
    const Material& m = material (seconds);
    Side* sides[std::size (kKinds)] = {};
    for (size_t k = 0; k < std::size (kKinds); ++k)
    {
        Side& s = side ({ seconds, block, kKinds[k] });
        figures()[{ seconds, block, kKinds[k] }].error = s.error;
        if (s.failure.empty())
            sides[k] = &s;
        else
            std::fprintf (stderr, "%s, %d s, block %d: %s\n", kindName (kKinds[k]), seconds, block, s.failure.c_str());
    }
    const double audio = paced ? kPacedSeconds : kOfflineSeconds;
    const int64_t chunk = std::max<int64_t> (1, (int64_t) (audio / kTurns * kRate / block));
    double cpu[std::size (kKinds)] = {};
    for (auto _ : state)
        for (int turn = 0; turn < kTurns; ++turn)
            for (size_t k = 0; k < std::size (kKinds); ++k)
                if (sides[k] != nullptr)
                    cpu[k] += runChunk (*sides[k], m, block, chunk, paced, figures()[{ seconds, block, kKinds[k] }]);
    for (size_t k = 0; k < std::size (kKinds); ++k)
        if (sides[k] != nullptr)
        {
            Figures& f = figures()[{ seconds, block, kKinds[k] }];
            (paced ? f.paced : f.offline)[round] = cpu[k] / ((double) (chunk * kTurns * block) / kRate);
        }
}

// Median and range of a per-round series (rounds not run left out).
struct Spread
{
    double mid = 0.0, lo = 0.0, hi = 0.0;
    bool any = false;
};

Spread spreadOf (const double* perRound)
{
    std::vector<double> v;
    for (int r = 0; r < kRounds; ++r)
        if (perRound[r] > 0.0)
            v.push_back (perRound[r]);
    if (v.empty())
        return {};
    return { benchsupport::median (v), *std::min_element (v.begin(), v.end()), *std::max_element (v.begin(), v.end()), true };
}

// Per-round ratios a / b (rounds where both ran).
Spread ratioOf (const double* a, const double* b)
{
    double r[kRounds] = {};
    for (int i = 0; i < kRounds; ++i)
        r[i] = a[i] > 0.0 && b[i] > 0.0 ? a[i] / b[i] : 0.0;
    return spreadOf (r);
}

std::string show (const Spread& s, const char* fmt)
{
    if (! s.any)
        return "-";
    char buf[96];
    std::string f = std::string (fmt) + " (" + fmt + "-" + fmt + ")";
    std::snprintf (buf, sizeof buf, f.c_str(), s.mid, s.lo, s.hi);
    return buf;
}

struct Table
{
    ~Table()
    {
        if (figures().empty())
            return;
        std::printf ("\nRender segment bank in steady state, stereo at 48 kHz, continuous noise; CPU s/s = process CPU "
                     "seconds per second of audio (all threads), median (range) over %d interleaved rounds; ratios per "
                     "round to zita fast of the same response, block and mode\n",
                     kRounds);
        std::printf ("%-4s %-5s %-14s %-27s %-27s %-24s %-24s %8s %15s %10s\n", "IR", "block", "side", "offline CPU s/s",
                     "paced CPU s/s", "/ zita offline", "/ zita paced", "error", "paced p99/max", "thread max");
        for (const int seconds : kResponseSeconds)
            for (const int block : kBlocks)
            {
                const auto find = [&] (Kind k) -> const Figures* {
                    const auto it = figures().find ({ seconds, block, k });
                    return it == figures().end() ? nullptr : &it->second;
                };
                const Figures* zita = find (Kind::zita);
                for (const Kind kind : kKinds)
                {
                    const Figures* f = find (kind);
                    if (f == nullptr)
                        continue;
                    const double periodMicros = 1e6 * block / kRate;
                    char err[24] = "-";
                    if (f->error >= 0.0)
                        std::snprintf (err, sizeof err, "%.1e%s", f->error, f->error > 1e-6 ? "!" : "");
                    char blocks[32] = "-", thread[16] = "-";
                    if (! f->pacedBlockMicros.empty())
                    {
                        std::snprintf (blocks, sizeof blocks, "%.2f/%.2f", benchsupport::percentile (f->pacedBlockMicros, 0.99) / periodMicros,
                                       benchsupport::percentile (f->pacedBlockMicros, 1.0) / periodMicros);
                        std::snprintf (thread, sizeof thread, "%.2f", benchsupport::percentile (f->pacedThreadMicros, 1.0) / periodMicros);
                    }
                    const bool ref = kind == Kind::zita || zita == nullptr;
                    std::printf ("%-4s %-5d %-14s %-27s %-27s %-24s %-24s %8s %15s %10s\n", (std::to_string (seconds) + "s").c_str(),
                                 block, kindName (kind), show (spreadOf (f->offline), "%.5f").c_str(),
                                 show (spreadOf (f->paced), "%.5f").c_str(),
                                 ref ? "" : show (ratioOf (f->offline, zita->offline), "%.3f").c_str(),
                                 ref ? "" : show (ratioOf (f->paced, zita->paced), "%.3f").c_str(), err, blocks, thread);
                }
            }
        std::printf ("error: against the direct convolution, relative to the peak (! above 1e-6); paced p99/max: block "
                     "wall time on the calling thread over the block period; thread max: the worst paced block in the "
                     "calling thread's CPU time over the period (zita's workers not in it)\n");
    }
};

const bool registered = [] {
    figures(); // made before the table, so it outlives the table's report
    static Table table;
    for (int round = 0; round < kRounds; ++round)
        for (const bool paced : { false, true })
            for (const int seconds : kResponseSeconds)
                for (const int block : kBlocks)
                {
                    const std::string name = "steady bank/" + std::to_string (seconds) + " s/" + std::to_string (block)
                                           + (paced ? "/paced" : "/offline") + "/round " + std::to_string (round + 1);
                    benchmark::RegisterBenchmark (name.c_str(), [seconds, block, paced, round] (benchmark::State& s) {
                        runRound (s, seconds, block, paced, round);
                    })
                        ->MeasureProcessCPUTime()
                        ->UseRealTime()
                        ->Unit (benchmark::kMillisecond)
                        ->Iterations (1);
                }
    return true;
}();
} // namespace
