/*
 * Drives a segment through a soft-knee curve at twice the sample rate and scales the result back
 * to the input's level. Until prepare has sized the buffers, process leaves the spans untouched;
 * after that it cuts a call into chunks that fit them. In a chunk the unshaped signal makes an
 * up-and-down round trip for level measurement and band split, while its oversampled copy is
 * shaped, downsampled and filtered. Filter, follower and delay states carry over between chunks
 * until reset.
 */
#include "lumiro/engine/SaturationStage.h"

#include <algorithm>
#include <cstring>

namespace kesh
{
namespace
{
// Symmetric linear-phase output filter, c[24] the centre tap (24 samples of delay).
constexpr float firCoefficients[25] = {
    0.00013124551f, -0.00014980958f, 0.00018645910f, -0.00024574116f, 0.00033320146f,
    -0.00045568286f, 0.00062174082f, -0.00084222958f, 0.0011311444f, -0.0015068521f,
    0.0019939302f, -0.0026259746f, 0.0034500079f, -0.0045336047f, 0.0059768208f,
    -0.0079329824f, 0.010646670f, -0.014527163f, 0.020300567f, -0.029353274f,
    0.044598840f, -0.073024549f, 0.13504539f, -0.31472662f, 1.4510169f,
};

// First-order all-pass (c + z^-1) / (1 + c z^-1): s must be updated from the new y, or the gain is
// no longer 1 at every frequency.
inline double allpassSection (double c, double x, double& s)
{
    const double y = c * x + s;
    s = x - c * y;
    return y;
}

inline double runBranch (const double (&c)[3], double (&s)[3], double x)
{
    x = allpassSection (c[0], x, s[0]);
    x = allpassSection (c[1], x, s[1]);
    return allpassSection (c[2], x, s[2]);
}
} // namespace

// ---- tanh integrals ---------------------------------------------------------------------------------
namespace saturation
{
namespace
{
constexpr int intervals = 31;
constexpr int terms = 16;
constexpr double width = 0.6;
constexpr double limit = intervals * width; // 18.6
constexpr double ln2 = 0.693147180559945;
constexpr double piSquaredOver24 = 0.411233516712052;

struct Tables
{
    double g1[intervals][terms];
    double g2[intervals][terms];

    Tables()
    {
        // Chebyshev interpolation at the 16 Chebyshev points of every interval.
        for (int k = 0; k < intervals; ++k)
        {
            double f1[terms], f2[terms], t[terms];
            for (int j = 0; j < terms; ++j)
            {
                t[j] = std::cos (M_PI * (j + 0.5) / terms);
                const double u = width * (k + 0.5 + 0.5 * t[j]);
                f1[j] = nonlinearFunctions::TanhFnc::integral1 (u);
                f2[j] = nonlinearFunctions::TanhFnc::integral2 (u);
            }
            for (int m = 0; m < terms; ++m)
            {
                double s1 = 0.0, s2 = 0.0;
                for (int j = 0; j < terms; ++j)
                {
                    const double T = std::cos (m * M_PI * (j + 0.5) / terms);
                    s1 += f1[j] * T;
                    s2 += f2[j] * T;
                }
                const double scale = (m == 0 ? 1.0 : 2.0) / terms;
                g1[k][m] = s1 * scale;
                g2[k][m] = s2 * scale;
            }
        }
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

// Clenshaw sum of one interval's series at v in [0, 18.6).
double evaluate (const double (&table)[intervals][terms], double v)
{
    // v = 1.0 gives k = 1 and t = (1.0 - 0.9) / 0.3 = 0.333; min keeps a v just under 18.6 in
    // interval 30 should the product round up to 31.
    const int k = std::min ((int) (v * (1.0 / width)), intervals - 1);
    const double t = (v - width * (k + 0.5)) * (2.0 / width);
    const double* c = table[k];
    double b1 = 0.0, b2 = 0.0;
    for (int m = terms - 1; m >= 1; --m)
    {
        const double b0 = 2.0 * t * b1 - b2 + c[m];
        b2 = b1;
        b1 = b0;
    }
    return t * b1 - b2 + c[0];
}

const bool tablesReady = (tables(), true); // fitted at load time, never on the audio thread
} // namespace

double logCosh (double u)
{
    const double v = std::abs (u);
    // Written as a negation so that NaN takes this branch and never reaches the table index; from
    // 18.6 on the dropped term, about exp(-2v), is below double precision.
    if (! (v < limit))
        return v - ln2;
    return evaluate (tables().g1, v);
}

double logCoshIntegral (double u)
{
    const double v = std::abs (u);
    const double r = v < limit ? evaluate (tables().g2, v) : (v * 0.5 - ln2) * v + piSquaredOver24;
    return u < 0.0 ? -r : r;
}
} // namespace saturation

// The curve is the identity between -b and a. At a knee the ln cosh term is zero and the rest must
// equal x * x / 2, 0.125 for a = 0.5, or the shaper's difference quotients would see a jump.
double SoftKneeCurve::integral1 (double x) const
{
    if (x > a)
        return saturation::logCosh ((x - a) * invHPos) * hPos2 + a * x - aSq2;
    if (x < -b)
        return saturation::logCosh ((-x - b) * invHNeg) * hNeg2 - x * b - bSq2;
    return x * x * 0.5;
}

double SoftKneeCurve::integral2 (double x) const
{
    if (x > a)
        return (x - a) * x * (a * 0.5) + saturation::logCoshIntegral ((x - a) * invHPos) * hPos3 + aCube6;
    if (x < -b)
        return -((-x - b) * (-x) * (b * 0.5) + saturation::logCoshIntegral ((-x - b) * invHNeg) * hNeg3 + bCube6);
    return x * x * x * (1.0 / 6.0);
}

// ---- shaper ---------------------------------------------------------------------------------------
SoftSaturatorKnee::SoftSaturatorKnee()
{
    auto& k = curve;
    k.kneePos = { 0.5, 0.5, 0.0 };
    k.kneeNeg = { 0.5, 0.5, 0.0 };
    k.ceilingPos = { 1.0, 1.0, 0.0 };
    k.ceilingNeg = { 1.0, 1.0, 0.0 };
    k.order = 2;
    k.update();
    targets[0] = (double) 0.35481340f; // -9 dB of the positive ceiling
    targets[1] = (double) 0.17782797f; // -15 dB of the negative ceiling
    targets[2] = 1.0;
    targets[3] = 1.0;
    // resetState leaves this flag alone, so the reset in prepare does not cancel the first ramp.
    parametersChanged = true;
}

nonlinearFunctions::SaturateSoftkneeFnc::Ramped* SoftSaturatorKnee::parameter (int i)
{
    switch (i)
    {
        case 0: return &curve.kneePos;
        case 1: return &curve.kneeNeg;
        case 2: return &curve.ceilingPos;
        default: return &curve.ceilingNeg;
    }
}

// Steps start from the current values, so a change in mid-ramp causes no jump. Values written to
// targets[] wait until a ramp starts.
void SoftSaturatorKnee::startParameterRamp()
{
    for (int i = 0; i < 4; ++i)
    {
        auto* p = parameter (i);
        p->target = targets[i];
        p->step = (targets[i] - p->current) * rampStep;
    }
    WaveShapeProcessor::startParameterRamp();
}

void SoftSaturatorKnee::stepCurveParameters()
{
    for (int i = 0; i < 4; ++i)
        parameter (i)->current += parameter (i)->step;
}

// Also called by resetState, which thus jumps to the target of the last started ramp, not to a
// newer targets[] value.
void SoftSaturatorKnee::finishCurveRamp()
{
    for (int i = 0; i < 4; ++i)
    {
        parameter (i)->current = parameter (i)->target;
        parameter (i)->step = 0.0;
    }
}

// ---- level follower and oversampler ---------------------------------------------------------------
void LevelFollower::process (const float* const* spans, int numChannels, float* out, float floor, int n)
{
    const float keep = 1.0f - coefficient;
    if (numChannels == 1)
    {
        for (int i = 0; i < n; ++i)
        {
            const float x = spans[0][i];
            // The floor is applied before smoothing, so in silence the level settles at floor
            // instead of decaying to zero.
            const float p = std::max (x * x, floor);
            level = (double) (p * keep) + (double) coefficient * level;
            out[i] = (float) level;
        }
    }
    else if (numChannels == 2)
    {
        for (int i = 0; i < n; ++i)
        {
            // The mean is taken before squaring: channels of opposite sign cancel, and 0.5 with
            // -0.5 counts as silence.
            const float x = (spans[0][i] + spans[1][i]) * 0.5f;
            const float p = std::max (x * x, floor);
            level = (double) (p * keep) + (double) coefficient * level;
            out[i] = (float) level;
        }
    }
}

void Oversampler2x::reset()
{
    std::memset (upState, 0, sizeof upState);
    std::memset (downState, 0, sizeof downState);
}

void Oversampler2x::upsample (const float* in, float* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const double x = in[i];
        out[2 * i] = (float) runBranch (branch0, upState[0], x);
        out[2 * i + 1] = (float) runBranch (branch1, upState[1], x);
    }
}

void Oversampler2x::downsample (const float* in, float* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        // The odd sample goes to branch0 although upsample made it with branch1. An unshaped round
        // trip then passes both halves through the same six all-pass sections, so only the phase
        // of the input changes.
        const double a = runBranch (branch0, downState[0], (double) in[2 * i + 1]);
        const double b = runBranch (branch1, downState[1], (double) in[2 * i]);
        out[i] = (float) (0.5 * (a + b));
    }
}

// ---- stage ------------------------------------------------------------------------------------------
SaturationStage::SaturationStage()
{
    inFollower.coefficient = outFollower.coefficient = 0.99f;
    levelDelay.setDelay (latency);
    for (auto& d : shapedDelay)
        d.setDelay (1);
    bandSplit.setBand (100.0f, 1000.0f, latency, false);
}

bool SaturationStage::prepare (double rate, int block)
{
    block = std::max (block, 1);
    // Two samples per input, rounded up to a multiple of 4: block 5 gives 13 & ~3 = 12.
    const int span = (2 * block + 3) & ~3;
    if (sharing)
        workSpan = std::min (span, (workIn->capacity / 2) & ~3);
    else
    {
        if (span != workSpan || work.data == nullptr)
        {
            if (! work.resize (2 * span))
                return false;
            workSpan = span;
        }
        if (! inLevel.resize (block) || ! outLevel.resize (block))
            return false;
        // (written here: the audio thread's first use faults no page in)
        work.clear();
        inLevel.clear();
        outLevel.clear();
    }
    // Owned even when sharing, as 48 past samples stay here between calls.
    for (auto& f : firInput)
        if (! f.resize (firTaps - 1 + block))
            return false;
    blockSize = block;
    sampleRate = rate;
    // Power decays to a thousandth in rate / 10 samples, 0.1 s; at 44100 Hz the coefficient is
    // about 0.9984.
    inFollower.coefficient = outFollower.coefficient = std::pow (0.001f, 10.0f / (float) rate);
    inFollower.level = outFollower.level = 0.0;
    bandSplit.prepare ((float) rate, block);
    reset();
    return true;
}

void SaturationStage::shareScratch (AlignedBuffer* sharedWork, AlignedBuffer* levels, AlignedBuffer* kept)
{
    sharing = true;
    workIn = sharedWork;
    levelsIn[0] = &levels[0];
    levelsIn[1] = &levels[1];
    workSpan = std::min (workSpan, (workIn->capacity / 2) & ~3);
    bandSplit.shareKept (kept);
}

void SaturationStage::reset()
{
    levelDelay.restart();
    inFollower.level = outFollower.level = 0.0;
    shaper.resetState();
    for (int c = 0; c < 2; ++c)
    {
        oversamplerA[c].reset();
        oversamplerB[c].reset();
        shapedDelay[c].restart();
        firInput[c].clear();
    }
    bandSplit.reset();
}

void SaturationStage::setDrive (float gain)
{
    drive = gain;
    shaper.setDriveTarget ((double) gain);
}

void SaturationStage::process (float* const* spans, int numChannels, int n)
{
    numChannels = std::min (std::max (numChannels, 0), 2);
    // Bounded by each buffer, so a call of any length fits: with a chunk of 512, 1200 samples run
    // as 512, 512 and 176.
    const int chunk = std::min ({ blockSize, workSpan / 2, levelsIn[0]->capacity, levelsIn[1]->capacity,
                                  firInput[0].capacity - (firTaps - 1), firInput[1].capacity - (firTaps - 1) });
    if (numChannels == 0 || chunk <= 0 || workIn->data == nullptr)
        return;
    for (int done = 0; done < n;)
    {
        const int len = std::min (chunk, n - done);
        float* at[2] = { spans[0] + done, numChannels > 1 ? spans[1] + done : nullptr };
        processChunk (at, numChannels, len);
        done += len;
    }
}

void SaturationStage::applyFir (int channel, float* x, int n)
{
    // buf[j] is the input j - 48 samples before x[0]: output i reads buf[i .. i + 48].
    constexpr int past = firTaps - 1;
    float* buf = firInput[channel].data;
    std::memcpy (buf + past, x, sizeof (float) * (size_t) n);
    // The taps sum to 1, so low frequencies keep their level; their alternating signs lift the
    // top, to about 2.8 at the Nyquist frequency.
    const float centre = firCoefficients[24];
    for (int i = 0; i < n; ++i)
        x[i] = centre * buf[i + 24];
    for (int k = 0; k < 24; ++k)
    {
        const float c = firCoefficients[k];
        // Mirrored taps share one multiplication: k = 0 adds buf[i + 48] and buf[i], k = 23 the
        // neighbours of the centre.
        const float* newer = buf + past - k;
        const float* older = buf + k;
        for (int i = 0; i < n; ++i)
            x[i] += c * (newer[i] + older[i]);
    }
    // The ranges overlap when n < 48, so memcpy would not do.
    std::memmove (buf, buf + n, sizeof (float) * past);
}

void SaturationStage::processChunk (float* const* spans, int numChannels, int n)
{
    float* w[2] = { workIn->data, workIn->data + workSpan };
    float* inLevels = levelsIn[0]->data;
    float* outLevels = levelsIn[1]->data;

    // The unshaped signal through the same resampling filters as the shaped one.
    for (int c = 0; c < numChannels; ++c)
    {
        oversamplerA[c].upsample (spans[c], w[c], n);
        // oversamplerB takes this way down because oversamplerA's downsampling state belongs to
        // the shaped signal; mixing the two would corrupt both.
        oversamplerB[c].downsample (w[c], spans[c], n);
    }

    inFollower.process (spans, numChannels, inLevels, 1.0e-6f, n);
    levelDelay.processChannel (inLevels, n);

    // Must come before the downsampling below overwrites spans with the shaped signal.
    bandSplit.split (spans, numChannels, n);

    bool changed = false;
    // 2 * n is even, so each ramp update covers one input sample and a ramp lasts 1000 of them.
    shaper.process (w[0], numChannels > 1 ? w[1] : nullptr, 2 * n, changed);

    for (int c = 0; c < numChannels; ++c)
    {
        // The shaper lags one oversampled sample; a second makes one whole input sample, so even
        // and odd samples keep their branches. With the FIR's 24 that gives the latency of 25.
        shapedDelay[c].processChannel (w[c], 2 * n);
        oversamplerA[c].downsample (w[c], spans[c], n);
        applyFir (c, spans[c], n);
    }

    // With the floor scaled by drive squared, silence settles at a gain of 1 / drive: sqrt(1e-6 /
    // 4e-6) = 0.5 for drive 2, which undoes the drive where the curve is the identity.
    outFollower.process (spans, numChannels, outLevels, drive * 1.0e-6f * drive, n);
    for (int i = 0; i < n; ++i)
    {
        const float g = std::sqrt (inLevels[i] / outLevels[i]);
        for (int c = 0; c < numChannels; ++c)
            spans[c][i] *= g;
    }

    // Comes after the gain, so that the level match does not scale the parts the splitter kept.
    bandSplit.combine (spans, numChannels, n);
}
} // namespace kesh
