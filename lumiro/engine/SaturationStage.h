// Saturation of a render segment: the signal inside the effect band is driven into an
// asymmetric soft-knee tanh curve at twice the sample rate, with second-order antiderivative
// anti-aliasing, and matched in level to the input; outside the band it passes unchanged with
// the same delay (25 samples).
//
// Pieces:
//   WaveShapeProcessor / SoftSaturatorKnee  the shaper: drive gain, curve, ramped parameters,
//                                           second-order antiderivative evaluation per channel.
//   LevelFollower                           smoothed power of the signal (mono mix of two channels).
//   Oversampler2x                           polyphase half-band all-pass pair (2x up and down).
//   SaturationStage                         the chain around them.
//
// Real time: prepare allocates and reports failure by returning false; process, reset and the
// parameter setters allocate nothing.
#pragma once

#include "kesh/core/RingDelay.h"
#include "kesh/core/AlignedBuffer.h"
#include "lumiro/dsp/SoftKnee.h"
#include "lumiro/engine/BandFilters.h"

#include <cmath>

namespace kesh
{
// A drive gain followed by a static curve, evaluated through the curve's first and second
// integrals (F1' = f, F2' = F1) so that aliasing is reduced; the output is the estimate of f
// around the previous driven sample, so the shaper delays its input by one sample.
// Parameter changes ramp linearly over rampLength updates, one update per pair of samples.
template <int Channels, int Order, typename Curve>
class WaveShapeProcessor
{
    static_assert (Order == 2, "second-order antiderivatives only");

public:
    struct Ramped
    {
        double current = 1.0, end = 1.0, step = 0.0;
    };
    struct ChannelState
    {
        double x1 = 0.0, x2 = 0.0, f2x1 = 0.0, d1 = 0.0;
    };

    WaveShapeProcessor() { curve.update(); }
    virtual ~WaveShapeProcessor() = default;

    // Starts ramping every parameter to its target.
    virtual void startParameterRamp()
    {
        drive.end = driveTarget;
        drive.step = (driveTarget - drive.current) * rampStep;
        rampCounter = rampLength;
    }

    // Shapes n samples of ch0 and ch1 (null for one channel) in place; changed is set when the
    // parameters were ramping during this call.
    void process (float* ch0, float* ch1, int n, bool& changed)
    {
        float* const ch[2] = { ch0, Channels > 1 ? ch1 : nullptr };
        if (parametersChanged)
        {
            parametersChanged = false;
            startParameterRamp();
        }
        int i = 0;
        for (; rampCounter > 0 && i + 1 < n; i += 2)
        {
            stepParameters();
            for (int c = 0; c < Channels; ++c)
            {
                if (ch[c] == nullptr)
                    continue;
                refreshState (state[c]);
                ch[c][i] = (float) shapeSample (state[c], ch[c][i]);
                ch[c][i + 1] = (float) shapeSample (state[c], ch[c][i + 1]);
            }
            changed = true;
        }
        if (Channels == 2 && ch[0] != nullptr && ch[1] != nullptr)
        {
            // Both channels in one loop: their two dependency chains overlap.
            for (int k = i; k < n; ++k)
            {
                const double y0 = shapeSample (state[0], ch[0][k]);
                const double y1 = shapeSample (state[Channels - 1], ch[1][k]);
                ch[0][k] = (float) y0;
                ch[1][k] = (float) y1;
            }
            return;
        }
        for (int c = 0; c < Channels; ++c)
            if (ch[c] != nullptr)
                for (int k = i; k < n; ++k)
                    ch[c][k] = (float) shapeSample (state[c], ch[c][k]);
    }

    // Every parameter at the end of its ramp, channel states cleared; parametersChanged stays.
    virtual void resetState()
    {
        drive.current = drive.end;
        drive.step = 0.0;
        finishCurveRamp();
        curve.order = 2;
        curve.update();
        for (auto& s : state)
            s = {};
        rampCounter = 0;
    }

    void setDriveTarget (double target)
    {
        if (target != driveTarget)
        {
            driveTarget = target;
            parametersChanged = true;
        }
    }

    Curve curve;
    int rampCounter = 0;
    int rampLength = 1000;
    double rampStep = 0.001;
    bool parametersChanged = false;
    ChannelState state[Channels];
    Ramped drive;
    double driveTarget = 1.0;

protected:
    virtual void stepCurveParameters() {}
    virtual void finishCurveRamp() {}

private:
    void stepParameters()
    {
        stepCurveParameters();
        drive.current += drive.step;
        if (--rampCounter <= 0)
        {
            drive.current = drive.end; // land exactly on the targets
            drive.step = 0.0;
            finishCurveRamp();
        }
        curve.update();
    }

    // F2(x1) and D1 recomputed for the curve as it now stands.
    void refreshState (ChannelState& s) const
    {
        s.f2x1 = curve.integral2 (s.x1);
        const double f2x2 = curve.integral2 (s.x2);
        if (std::abs (s.x1 - s.x2) > 1e-5 && std::abs (s.f2x1 - f2x2) > std::abs (s.f2x1) * 1e-5)
            s.d1 = (s.f2x1 - f2x2) / (s.x1 - s.x2);
        else
            s.d1 = curve.integral1 ((s.x2 + s.x1) * 0.5);
    }

    double shapeSample (ChannelState& s, float in) const
    {
        const double x = drive.current * (double) in;
        const double f2x = curve.integral2 (x);
        double d1;
        if (std::abs (x - s.x1) > 1e-5 && std::abs (f2x - s.f2x1) > std::abs (f2x) * 1e-5)
            d1 = (f2x - s.f2x1) / (x - s.x1);
        else
            d1 = curve.integral1 ((s.x1 + x) * 0.5);
        const double h = (x - s.x2) * 0.5;
        double y;
        if (std::abs (h) > 1e-6 && std::abs (d1 - s.d1) > std::abs (d1) * 1e-6)
            y = (d1 - s.d1) / h;
        else
            y = curve.shape ((s.x2 + s.x1 + x) / 3.0);
        s.x2 = s.x1;
        s.d1 = d1;
        s.x1 = x;
        s.f2x1 = f2x;
        return y;
    }
};

namespace saturation
{
// G1(u) = ln cosh u and G2(u) = int_0^u ln cosh t dt by piecewise polynomials: one Chebyshev
// series of degree 15 per interval of 0.6 up to 18.6 (fitted once from the reference forms of
// nonlinearFunctions::TanhFnc), the asymptotic forms beyond. Relative error about 1e-15.
double logCosh (double u);
double logCoshIntegral (double u);
} // namespace saturation

// The soft-knee curve with its integrals evaluated through the piecewise polynomials above
// (the shaper evaluates F2 for every sample at twice the rate).
struct SoftKneeCurve : nonlinearFunctions::SaturateSoftkneeFnc
{
    double integral1 (double x) const;
    double integral2 (double x) const;
};

// The saturation shaper: the soft-knee tanh curve with its four ramped parameters
// (positive knee fraction, negative knee fraction, positive ceiling, negative ceiling).
class SoftSaturatorKnee : public WaveShapeProcessor<2, 2, SoftKneeCurve>
{
public:
    // Knees start at 0.5 and ramp to -9 dB and -15 dB of the ceilings (1.0) on the first call.
    SoftSaturatorKnee();

    void startParameterRamp() override;

    double targets[4]; // P0..P3

protected:
    void stepCurveParameters() override;
    void finishCurveRamp() override;

private:
    nonlinearFunctions::SaturateSoftkneeFnc::Ramped* parameter (int i);
};

struct LevelFollower
{
    double level = 0.0;
    float coefficient = 0.99f;

    // out[i] = the smoothed power (x^2 of one channel, or of the mean of two), never below
    // floor. Other channel counts do nothing.
    void process (const float* const* spans, int numChannels, float* out, float floor, int n);
};

// Two copies of one half-band design (two branches of three first-order all-pass sections):
// the first upsamples, the second downsamples. States carry over between calls.
struct Oversampler2x
{
    static constexpr double branch0[3] = { 0.0602973909571244, 0.412590720361056, 0.772715653742923 };
    static constexpr double branch1[3] = { 0.215971444560929, 0.604358626465836, 0.923886138653291 };

    double upState[2][3] = {};
    double downState[2][3] = {};

    void reset();
    // n input samples -> 2n output samples.
    void upsample (const float* in, float* out, int n);
    // 2n input samples -> n output samples.
    void downsample (const float* in, float* out, int n);
};

class SaturationStage
{
public:
    static constexpr int latency = 25; // samples at the stage's rate
    static constexpr int firTaps = 49;

    SaturationStage();
    SaturationStage (const SaturationStage&) = delete; // (it may point into itself)
    SaturationStage& operator= (const SaturationStage&) = delete;

    // Work areas for blocks of `block` samples (longer calls run block by block); followers set
    // for the rate; band splitter prepared; everything reset. False when memory ran out (the
    // stage then keeps its previous storage).
    bool prepare (double rate, int block);
    void reset();

    // Linear drive; a change starts a 1000-update ramp of the shaper.
    void setDrive (float gain);
    // Effect band in Hz (the compensation delay of the kept parts is the stage's latency).
    void setBand (float lowHz, float highHz) { bandSplit.setBand (lowHz, highHz, latency, false); }

    // numChannels (1 or 2) spans of n samples in place.
    void process (float* const* spans, int numChannels, int n);

    // Work in someone else's buffers instead of its own, which are then never made: `work` (two
    // spans of oversampled samples, each (2 x block + 3) & ~3 floats), `levels` (two of a block)
    // and `kept` (the band split's four of a block). Nothing is kept in them from one call to
    // the next, so stages that run one after another on one thread may share them; their owner
    // sizes them before prepare.
    void shareScratch (AlignedBuffer* work, AlignedBuffer* levels, AlignedBuffer* kept);

    SoftSaturatorKnee shaper;
    BandSplitter bandSplit;
    float drive = 1.0f;

    // ---- inspection -------------------------------------------------------------------------------
    double getSampleRate() const { return sampleRate; }
    int getBlockSize() const { return blockSize; }

private:
    void processChunk (float* const* spans, int numChannels, int n);
    void applyFir (int channel, float* x, int n);

    AlignedBuffer work { 64 }; // two spans of workSpan floats
    int workSpan = 0;
    AlignedBuffer inLevel { 64 }, outLevel { 64 };
    AlignedBuffer* workIn = &work; // the buffers in use: its own or shared ones
    AlignedBuffer* levelsIn[2] = { &inLevel, &outLevel };
    bool sharing = false;
    LevelFollower inFollower, outFollower;
    RingDelay<float> levelDelay;
    RingDelay<float> shapedDelay[2];
    AlignedBuffer firInput[2] { AlignedBuffer (64), AlignedBuffer (64) }; // 48 past samples, then the block
    Oversampler2x oversamplerA[2], oversamplerB[2];
    double sampleRate = 44100.0;
    int blockSize = 512;
};
} // namespace kesh
