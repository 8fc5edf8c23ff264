/*
 * Draws the preview of the reverb tail behind the envelope editor: a lit relief of level over time
 * and frequency, with isolines. renderBackgroundImage runs the steps in a fixed order, since each
 * reads what the one before left in TailPreviewData: image, column buffers, level fields, shading.
 * The fields come from the volume envelope, the reflection taps and the engine's spectral shape,
 * and are then textured and resampled. TailPreviewUnderlay brings the display engine up to date
 * first and can draw the reflections as lines instead. The row kernels exist twice, plain and AVX,
 * and must change together.
 */
#include "lumiro/gui/TailPreview.h"

#include "kesh/gui/GraphDisplay.h"
#include "kxvl/kxvl.h"
#include "lumiro/ReverbDataController.h"
#include "lumiro/engine/ReverbEngine.h"
#include "lumiro/gui/EnvelopeColorIds.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kesh
{
namespace
{
// This is 10^(-6/20), slightly more than one half. It serves as the falloff from one column to the
// next.
constexpr float minus6dB = 0.50118715f;
constexpr float inverseReferenceRate = 2.0833333e-5f; // 1 / 48 kHz

inline float clamp01 (float x) noexcept
{
    // NaN reads as 0.
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

inline float lerp (float a, float b, float t) noexcept { return a + t * (b - a); }

double pixelToValue (const DisplayAxisLinear& axis, float pixel)
{
    return axis.pixelToValue (pixel);
}

/** One sample of a piece at the time u after its start: the inverse table's guess, two Newton
    steps on the time cubic, the value cubic. The same arithmetic in every lane width. */
inline float samplePiece (const CSplineSegment& seg, float u) noexcept
{
    const SegmentInverseTable& table = seg.inverse;
    // Counting the breakpoints below u gives the piece's index, 0 to 4, without a branch. This
    // needs the breakpoints in ascending order: with two of them below u, piece 2 is used.
    const int k = (int) (table.breakpoints[0] < u) + (int) (table.breakpoints[1] < u)
                + (int) (table.breakpoints[2] < u) + (int) (table.breakpoints[3] < u);
    float p = table.pieces[k].slope * u + table.pieces[k].intercept;
    const float* a = seg.timeRowA; // {0, 2 a2, a3, a1}
    const float* b = seg.timeRowB; // {3 a3, a1, a2, a0}
    for (int step = 0; step < 2; ++step)
    {
        const float p2 = p * p;
        // The rows are arranged so that this is the derivative 3 a3 p² + 2 a2 p + a1, and the next
        // line the cubic a3 p³ + a2 p² + a1 p + a0 itself.
        const float slope = b[0] * p2 + (a[1] * p + b[1]);
        const float x = (a[2] * p + b[2]) * p2 + (a[3] * p + b[3]);
        // Where the time cubic is flat, the guess is kept, as a division by zero would spoil the
        // sample.
        if (slope != 0.0f)
            p -= (x - u) / slope;
    }
    const float* v = seg.valueCubic;
    return ((v[0] * p + v[1]) * p + v[2]) * p + v[3];
}

/** The vector operations samplePieces needs, at eight lanes (AVX) and four (SSE). */
struct Lanes8
{
    using V = __m256;
    static constexpr int count = 8;
    static V load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, V v) noexcept { _mm256_storeu_ps (p, v); }
    static V set1 (float x) noexcept { return _mm256_set1_ps (x); }
    static V zero() noexcept { return _mm256_setzero_ps(); }
    static V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
    static V sub (V a, V b) noexcept { return _mm256_sub_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_ps (a, b); }
    static V div (V a, V b) noexcept { return _mm256_div_ps (a, b); }
    static V bitAnd (V a, V b) noexcept { return _mm256_and_ps (a, b); }
    // The ordered comparison is false for NaN, just as the scalar < is.
    static V less (V a, V b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
    static V equal (V a, V b) noexcept { return _mm256_cmp_ps (a, b, _CMP_EQ_OQ); }
    static V select (V ifClear, V ifSet, V mask) noexcept { return _mm256_blendv_ps (ifClear, ifSet, mask); }
};

struct Lanes4
{
    using V = __m128;
    static constexpr int count = 4;
    static V load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, V v) noexcept { _mm_storeu_ps (p, v); }
    static V set1 (float x) noexcept { return _mm_set1_ps (x); }
    static V zero() noexcept { return _mm_setzero_ps(); }
    static V add (V a, V b) noexcept { return _mm_add_ps (a, b); }
    static V sub (V a, V b) noexcept { return _mm_sub_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm_mul_ps (a, b); }
    static V div (V a, V b) noexcept { return _mm_div_ps (a, b); }
    static V bitAnd (V a, V b) noexcept { return _mm_and_ps (a, b); }
    static V less (V a, V b) noexcept { return _mm_cmplt_ps (a, b); }
    static V equal (V a, V b) noexcept { return _mm_cmpeq_ps (a, b); }
    static V select (V ifClear, V ifSet, V mask) noexcept { return _mm_blendv_ps (ifClear, ifSet, mask); }
};

/** L::count samples of one piece: the lanes of samplePiece, with the same arithmetic. */
template <typename L>
inline void samplePieces (const CSplineSegment& seg, const float* uIn, float* out) noexcept
{
    using V = typename L::V;
    const SegmentInverseTable& table = seg.inverse;
    const V u = L::load (uIn);
    const V one = L::set1 (1.0f);
    V k = L::zero();
    // Each mask is cut down to 1.0 or 0.0 and summed, so k holds the count of breakpoints below u
    // as a float.
    for (int i = 0; i < 4; ++i)
        k = L::add (k, L::bitAnd (L::less (L::set1 (table.breakpoints[i]), u), one));
    // Select slope and intercept of piece k (0..4).
    V slope = L::set1 (table.pieces[0].slope);
    V intercept = L::set1 (table.pieces[0].intercept);
    for (int i = 1; i < 5; ++i)
    {
        // Comparing floats for equality is exact here, since k is a small whole number.
        const V m = L::equal (k, L::set1 ((float) i));
        slope = L::select (slope, L::set1 (table.pieces[i].slope), m);
        intercept = L::select (intercept, L::set1 (table.pieces[i].intercept), m);
    }
    V p = L::add (L::mul (slope, u), intercept);
    const float* a = seg.timeRowA;
    const float* b = seg.timeRowB;
    const V a1 = L::set1 (a[1]), a2 = L::set1 (a[2]), a3 = L::set1 (a[3]);
    const V b0 = L::set1 (b[0]), b1 = L::set1 (b[1]), b2 = L::set1 (b[2]), b3 = L::set1 (b[3]);
    for (int step = 0; step < 2; ++step)
    {
        const V p2 = L::mul (p, p);
        const V d = L::add (L::mul (b0, p2), L::add (L::mul (a1, p), b1));
        const V x = L::add (L::mul (L::add (L::mul (a2, p), b2), p2), L::add (L::mul (a3, p), b3));
        const V next = L::sub (p, L::div (L::sub (x, u), d));
        // Lanes with a zero derivative have divided by zero in the line above. That result is
        // dropped and the previous p kept, as in samplePiece.
        p = L::select (next, p, L::equal (d, L::zero()));
    }
    const float* v = seg.valueCubic;
    V y = L::add (L::mul (L::set1 (v[0]), p), L::set1 (v[1]));
    y = L::add (L::mul (y, p), L::set1 (v[2]));
    y = L::add (L::mul (y, p), L::set1 (v[3]));
    L::store (out, y);
}

/** Sizes one column buffer and zero-fills it. */
void sizeColumn (AlignedBuffer& b, int n)
{
    b.resize (n);
    b.clear();
}

void sizeColumns (std::vector<AlignedBuffer>& columns, int count, int n)
{
    columns.resize ((size_t) count);
    for (AlignedBuffer& b : columns)
        sizeColumn (b, n);
}

// The arithmetic is unsigned so that it wraps modulo 2^32, which also gives negative lattice
// indices a defined hash.
inline std::uint32_t latticeHash (std::int32_t i, std::int32_t j, std::uint32_t s1, std::uint32_t s2) noexcept
{
    const std::uint32_t a = (std::uint32_t) i * 1597334677u + s1;
    const std::uint32_t b = (std::uint32_t) j * 346546891u + s2;
    return (a ^ b) * 1597334677u;
}

// Read as signed, the hash covers about -2^31 to 2^31. previewValueNoise scales it to -1..1 at its
// end.
inline float hashValue (std::uint32_t h) noexcept { return (float) (std::int32_t) h; }

struct EffectSwitches
{
    bool phaseDistortion = false, saturation = false, chorus = false;
};

EffectSwitches effectSwitchesOf (const ReverbEngine& engine)
{
    // The record the engine took last is the one it uses.
    const ReverbEffectSnapshot& e = engine.controls().effectSettings.front();
    return { e.phaseDistortionEnabled, e.saturationEnabled, e.chorusEnabled };
}

std::uint32_t noiseSeedOf (const ReverbEngine& engine)
{
    return (std::uint32_t) engine.controls().impulseResponseSettings.front().noiseSeed;
}
} // namespace

// ---- helpers --------------------------------------------------------------------------------------

float previewValueNoise (float p, float q, std::uint32_t seed) noexcept
{
    // Floor rather than truncation keeps the cells equally wide across zero: p = -0.25 falls in
    // cell -1 with fx = 0.75.
    const float fi = std::floor (p), fj = std::floor (q);
    const float fx = p - fi, fy = q - fj;
    const std::int32_t i = (std::int32_t) fi, j = (std::int32_t) fj;
    const std::uint32_t s2 = seed * 668265261u;
    // The weight 3t² - 2t³ is flat at both ends of a cell, so neighbouring cells join without a
    // crease. For fx = 0.25 it gives 2.5 * 0.0625 = 0.15625.
    const float sx = (3.0f - 2.0f * fx) * fx * fx;
    const float sy = (3.0f - 2.0f * fy) * fy * fy;
    const float top = lerp (hashValue (latticeHash (i, j, seed, s2)), hashValue (latticeHash (i + 1, j, seed, s2)), sx);
    const float bottom = lerp (hashValue (latticeHash (i, j + 1, seed, s2)), hashValue (latticeHash (i + 1, j + 1, seed, s2)), sx);
    return lerp (top, bottom, sy) * 4.656612873077393e-10f; // 2^-31
}

float previewFastSine (float y) noexcept
{
    // The nearest whole number of turns, by a factor of 1 / (2 pi), so that r ends up within about
    // -pi to pi.
    const float z = std::nearbyint (y * 0.15915494f);
    // 2 pi is subtracted in two parts, the nearest float and the small rest that float leaves out,
    // to keep r accurate for larger arguments.
    const float r = (y - z * 6.2831855f) - z * (-1.7484555e-7f);
    // A parabola through the half wave, which the next line corrects. The result is an
    // approximation: at pi / 2 it comes to about 1.0007.
    const float a = 1.2688411f * r - 0.40225944f * std::fabs (r) * r;
    return a + 0.21792176f * (a * std::fabs (a) - a);
}

float previewFastDecibels (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, 4);
    // The mask drops the sign bit, so a negative value is read as its magnitude.
    const float e = (float) ((bits >> 23) & 0xffu);
    // The mantissa is moved into 2..4. The quotient below approximates log2 m there, and 128
    // rather than 127 is subtracted to make up for the doubled mantissa. For x = 1, e is 127 and m
    // is 2, which gives 127 - 128 + 1 = 0 dB.
    const std::uint32_t mb = (bits & 0x007fffffu) | 0x40000000u; // the exponent of 2.0
    float m;
    std::memcpy (&m, &mb, 4);
    const float log2x = e - 128.0f + (0.7114995f * m * m + 2.1369512f * m - 2.8286488f)
                                       / (0.12113383f * m * m + 1.4033582f * m + 1.0f);
    // The factor is 10 log10(2), so x is taken as a power; callers with an amplitude must double
    // the result. Zero gives a finite value of about -382 dB instead of minus infinity.
    return 3.0103f * log2x;
}

// A polynomial that takes a level of 0..1 to a gain of 0..1. It is close to a dB scale in the
// middle: 0.5 gives about 0.031, or -30 dB.
float previewLevelCurve (float m) noexcept
{
    const float m2 = m * m;
    const float m4 = m2 * m2;
    return ((3.026927f * m - 4.784208f) * m2 + (3.5230207f * m - 1.0153723f)) * m4
         + ((0.23429306f * m + 0.0052235373f) * m2 + 0.010115712f * m);
}

EnvelopeIterator seekEnvelope (const CSplineEnvelope& envelope, double timeMs) noexcept
{
    EnvelopeIterator it;
    it.time = timeMs;
    const int n = (int) envelope.segments.size();
    // The search runs backwards for the last segment that has already started. If none after the
    // first has, or there are no segments, the iterator keeps its initial segment.
    for (int i = n - 1; i > 0; --i)
        if (envelope.segments[(size_t) i].startTime <= timeMs)
        {
            it.segment = i;
            break;
        }
    return it;
}

// Writes count samples and leaves the iterator at the time after the last one, so that a following
// call carries on where this one stopped. Segments are walked only forwards: to go back in time,
// seek again.
void sampleEnvelope (const CSplineEnvelope& envelope, EnvelopeIterator& it, double step, float* out, int count) noexcept
{
    const int n = (int) envelope.segments.size();
    if (n == 0)
    {
        std::fill (out, out + std::max (count, 0), 0.0f);
        // The time moves on even without segments, so an empty envelope stays in step with the
        // others.
        it.time += step * (double) std::max (count, 0);
        return;
    }
    int done = 0;
    alignas (32) float u[8];
    while (done < count && it.segment < n)
    {
        const CSplineSegment& seg = envelope.segments[(size_t) it.segment];
        // Counts the samples that still fall within the segment, its end included. With the end at
        // 10, the time at 4 and a step of 2.5 that is floor(2.4) + 1 = 3, at 4, 6.5 and 9. A time
        // already past the end gives 0, and the loop goes on to the next segment.
        const double room = std::floor ((seg.endTime - it.time) / step) + 1.0;
        // The minimum is taken as a double, before the conversion, because room can be too large
        // for an int.
        int here = room > 0.0 ? (int) std::min (room, (double) (count - done)) : 0;
        if (! (step > 0.0))
            here = count - done; // one time for every sample
        auto fillTimes = [&] (int lanes) {
            // Times are worked out in double and narrowed only once they are relative to the
            // segment's start, which keeps them precise late in the tail. A time before the start
            // reads as the start.
            for (int j = 0; j < lanes; ++j)
                u[j] = (float) std::max (it.time + (double) j * step - seg.startTime, 0.0);
        };
        int j = 0;
        // The widest lanes go first and the rest falls through: 15 samples are taken as 8, then 4,
        // then three single ones.
        for (; j + 8 <= here; j += 8)
        {
            fillTimes (8);
            samplePieces<Lanes8> (seg, u, out + done + j);
            it.time += 8.0 * step;
        }
        for (; j + 4 <= here; j += 4)
        {
            fillTimes (4);
            samplePieces<Lanes4> (seg, u, out + done + j);
            it.time += 4.0 * step;
        }
        for (; j < here; ++j)
        {
            fillTimes (1);
            out[done + j] = samplePiece (seg, u[0]);
            it.time += step;
        }
        done += here;
        // The segment is left only if more samples are needed. When the output is full, the next
        // call looks at the same segment again and skips it if it is used up.
        if (done < count)
            ++it.segment;
    }
    if (done < count)
    {
        // Beyond the last segment the envelope holds its end value.
        const float last = envelope.segments.back().endValue();
        std::fill (out + done, out + count, last);
        it.time += step * (double) (count - done);
    }
}

float previewEnvelopeValue (const CSplineEnvelope& envelope, double timeMs) noexcept
{
    const int i = segmentIndexAt (envelope, timeMs);
    if (i < 0)
        return 0.0f;
    const CSplineSegment& seg = envelope.segments[(size_t) i];
    // The time is limited to the segment's end, so a time after the last segment gives the end
    // value, as sampleEnvelope does.
    return seg.valueAtParameter (CSplineSegment::parameterAt (seg, std::min (timeMs, seg.endTime)));
}

// ---- steps ----------------------------------------------------------------------------------------

void ensurePreviewImage (TailPreviewData& data, int width, int height)
{
    // An image of the right size is used again, with its old pixels, as shading overwrites them
    // all.
    if (data.image != nullptr && data.image->getWidth() == width && data.image->getHeight() == height)
        return;
    data.image = std::make_unique<juce::Image> (juce::Image::ARGB, width, height, false, juce::NativeImageType());
    // The image is redrawn completely on every render: it needs no backup (this JUCE version
    // offers no switch for it).
}

void preparePreviewBuffers (TailPreviewData& data, const TailPreviewView& view, int W, int H, int Hs)
{
    // This early return also skips the row frequencies, so they rely on the value axis keeping its
    // mapping while the sizes stay the same.
    if (W == data.W && H == data.H && Hs == data.Hs && ! data.levelColumns.empty())
        return;
    data.W = W;
    data.H = H;
    data.Hs = Hs;
    const int R = data.displayRows();
    const int R2 = data.imageRows();
    sizeColumn (data.rowFrequencies, R);
    sizeColumn (data.spectrum, R);
    // Two columns more than the display has: texturing, shading and interpolation each read the
    // column to the right, up to index W + 1.
    sizeColumns (data.levelColumns, W + 2, R);
    sizeColumns (data.effectColumns, W + 2, R);
    sizeColumns (data.imageLevelColumns, W + 2, R2);
    sizeColumns (data.imageEffectColumns, W + 2, R2);
    for (AlignedBuffer& b : data.scratchColumns)
        sizeColumn (b, R2);

    const float rowStep = (float) view.height / (float) std::max (H, 1);
    for (int i = 0; i < R; ++i)
    {
        const double v = pixelToValue (*view.valueAxis, rowStep * (float) i);
        // The axis value is logarithmic in frequency, hz = 10 * 2500^v: 0 gives 10 Hz, 0.5 gives
        // 500 Hz and 1 gives 25 kHz.
        const double hz = std::exp2 (v * std::log2 (2500.0) + std::log2 (10.0));
        // Stored as a fraction of the 48 kHz reference rate, the form that applySpectralShapeAt is
        // handed.
        data.rowFrequencies[i] = (float) hz * inverseReferenceRate;
    }
}

void addReflectionPeaks (std::vector<float>& levels, const std::vector<ReflectionTap>& taps, float reflectionsLevel,
                         const TailPreviewView& view, int W)
{
    // Tap 0 is not drawn and tap 1 is the reference for the others, so at least two are needed.
    if (taps.size() < 2 || ! (reflectionsLevel > 0.0f) || W <= 0)
        return;
    // Scales the taps so that tap 1 lands exactly on reflectionsLevel, while the others keep their
    // ratio to it.
    const float n = std::fabs (reflectionsLevel / taps[1].lowGain);
    if (! std::isfinite (n))
        return; // a first tap without level gives nothing to scale by
    const DisplayAxisLinear& axis = *view.timeAxis;
    const float columnWidth = (float) view.width / (float) W;
    for (size_t j = 1; j < taps.size(); ++j)
    {
        const float m = std::fabs (n * taps[j].lowGain);
        const float x = axis.valueToPixel ((double) taps[j].timeMs);
        if (x < axis.pixelStart)
            continue;
        // Leaving the loop here relies on the taps being sorted by time.
        if (x > axis.pixelEnd)
            break;
        const float pos = x / columnWidth;
        const int u = (int) std::floor (pos);
        // A peak writes to columns u - 1 to u + 1, which must lie within 0 to W + 1.
        if (u <= 0 || u + 1 > W + 1)
            continue;
        // The peak fills its own column, and the fraction f shares it out between the neighbours.
        // With f = 0.25 the left one gets about 0.875 m and the right one about 0.626 m.
        const float f = pos - (float) u;
        levels[(size_t) u - 1] += lerp (minus6dB * m, m, 1.0f - f);
        levels[(size_t) u] += m;
        levels[(size_t) u + 1] += lerp (minus6dB * m, m, f);
    }
}

namespace
{
// ---- row kernels: 8 rows of one column at a time --------------------------------------------------
// Each exists as a plain per-row loop (one lane) and on AVX (8 lanes); both do the same float
// operations in the same order, so they give the same bits.

inline float toneCurve (float x) noexcept { return 1.138f * std::sqrt (x) - 0.138f * x; }

inline std::uint8_t channelByte (float colour, float t1, float t2) noexcept
{
    // The same as colour * t2 + (255 - colour) * t1: a channel at 255 follows t2 and a channel at
    // 0 follows t1. The two tones therefore coincide in a grey pixel and differ in a tinted one.
    const float c = std::nearbyint (colour * (t2 - t1) + 255.0f * t1);
    return (std::uint8_t) (c > 0.0f ? (c < 255.0f ? c : 255.0f) : 0.0f);
}

inline __m256 clamp01x8 (__m256 x) noexcept
{
    const __m256 positive = _mm256_cmp_ps (x, _mm256_setzero_ps(), _CMP_GT_OQ);
    // The minimum alone would turn NaN into 1. The mask makes it 0, as in clamp01.
    return _mm256_and_ps (positive, _mm256_min_ps (x, _mm256_set1_ps (1.0f)));
}

inline __m256 absx8 (__m256 x) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x); }

inline __m256 rowsOf (int y) noexcept
{
    return _mm256_add_ps (_mm256_set1_ps ((float) y), _mm256_setr_ps (0, 1, 2, 3, 4, 5, 6, 7));
}

inline __m256 fastSine8 (__m256 y) noexcept
{
    // Rounds to the nearest even number on a tie, as nearbyint does in the default rounding mode,
    // so both versions count the same turns.
    const __m256 z = _mm256_round_ps (_mm256_mul_ps (y, _mm256_set1_ps (0.15915494f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 r = _mm256_sub_ps (_mm256_sub_ps (y, _mm256_mul_ps (z, _mm256_set1_ps (6.2831855f))),
                                    _mm256_mul_ps (z, _mm256_set1_ps (-1.7484555e-7f)));
    const __m256 a = _mm256_sub_ps (_mm256_mul_ps (_mm256_set1_ps (1.2688411f), r),
                                    _mm256_mul_ps (_mm256_mul_ps (_mm256_set1_ps (0.40225944f), absx8 (r)), r));
    return _mm256_add_ps (a, _mm256_mul_ps (_mm256_set1_ps (0.21792176f), _mm256_sub_ps (_mm256_mul_ps (a, absx8 (a)), a)));
}

// Works on four lanes, since AVX has no 256-bit integer arithmetic. The low 32 bits of a product
// are the same for signed and unsigned factors, so this equals latticeHash.
inline __m128i hash4 (__m128i i, __m128i j, __m128i s1, __m128i s2) noexcept
{
    const __m128i k1 = _mm_set1_epi32 ((int) 1597334677u), k2 = _mm_set1_epi32 (346546891);
    const __m128i a = _mm_add_epi32 (_mm_mullo_epi32 (i, k1), s1);
    const __m128i b = _mm_add_epi32 (_mm_mullo_epi32 (j, k2), s2);
    return _mm_mullo_epi32 (_mm_xor_si128 (a, b), k1);
}

inline __m256 hashValues (__m128i iLo, __m128i iHi, __m128i jLo, __m128i jHi, __m128i s1, __m128i s2) noexcept
{
    return _mm256_cvtepi32_ps (_mm256_setr_m128i (hash4 (iLo, jLo, s1, s2), hash4 (iHi, jHi, s1, s2)));
}

inline __m256 lerp8 (__m256 a, __m256 b, __m256 t) noexcept { return _mm256_add_ps (a, _mm256_mul_ps (t, _mm256_sub_ps (b, a))); }

inline __m256 valueNoise8 (__m256 p, __m256 q, std::uint32_t seed) noexcept
{
    const __m256 fi = _mm256_floor_ps (p), fj = _mm256_floor_ps (q);
    const __m256 fx = _mm256_sub_ps (p, fi), fy = _mm256_sub_ps (q, fj);
    // The values are already whole after the floor, so truncation only changes their type.
    const __m256i i = _mm256_cvttps_epi32 (fi), j = _mm256_cvttps_epi32 (fj);
    const __m128i iLo = _mm256_castsi256_si128 (i), iHi = _mm256_extractf128_si256 (i, 1);
    const __m128i jLo = _mm256_castsi256_si128 (j), jHi = _mm256_extractf128_si256 (j, 1);
    const __m128i one = _mm_set1_epi32 (1);
    const __m128i i1Lo = _mm_add_epi32 (iLo, one), i1Hi = _mm_add_epi32 (iHi, one);
    const __m128i j1Lo = _mm_add_epi32 (jLo, one), j1Hi = _mm_add_epi32 (jHi, one);
    const __m128i s1 = _mm_set1_epi32 ((int) seed), s2 = _mm_set1_epi32 ((int) (seed * 668265261u));
    const __m256 two = _mm256_set1_ps (2.0f), three = _mm256_set1_ps (3.0f);
    const __m256 sx = _mm256_mul_ps (_mm256_mul_ps (_mm256_sub_ps (three, _mm256_mul_ps (two, fx)), fx), fx);
    const __m256 sy = _mm256_mul_ps (_mm256_mul_ps (_mm256_sub_ps (three, _mm256_mul_ps (two, fy)), fy), fy);
    const __m256 top = lerp8 (hashValues (iLo, iHi, jLo, jHi, s1, s2), hashValues (i1Lo, i1Hi, jLo, jHi, s1, s2), sx);
    const __m256 bottom = lerp8 (hashValues (iLo, iHi, j1Lo, j1Hi, s1, s2), hashValues (i1Lo, i1Hi, j1Lo, j1Hi, s1, s2), sx);
    return _mm256_mul_ps (lerp8 (top, bottom, sy), _mm256_set1_ps (4.656612873077393e-10f));
}

inline __m256 fastDecibels8 (__m256 x) noexcept
{
    const __m256i bits = _mm256_castps_si256 (x);
    // The integer shift is done on the two 128-bit halves, for AVX offers none across the full
    // width.
    const __m128i lo = _mm_and_si128 (_mm_srli_epi32 (_mm256_castsi256_si128 (bits), 23), _mm_set1_epi32 (0xff));
    const __m128i hi = _mm_and_si128 (_mm_srli_epi32 (_mm256_extractf128_si256 (bits, 1), 23), _mm_set1_epi32 (0xff));
    const __m256 e = _mm256_cvtepi32_ps (_mm256_setr_m128i (lo, hi));
    const __m256 m = _mm256_or_ps (_mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x007fffff))),
                                   _mm256_castsi256_ps (_mm256_set1_epi32 (0x40000000)));
    auto square = [&] (float k) { return _mm256_mul_ps (_mm256_mul_ps (_mm256_set1_ps (k), m), m); };
    const __m256 num = _mm256_sub_ps (_mm256_add_ps (square (0.7114995f), _mm256_mul_ps (_mm256_set1_ps (2.1369512f), m)),
                                      _mm256_set1_ps (2.8286488f));
    const __m256 den = _mm256_add_ps (_mm256_add_ps (square (0.12113383f), _mm256_mul_ps (_mm256_set1_ps (1.4033582f), m)),
                                      _mm256_set1_ps (1.0f));
    const __m256 log2x = _mm256_add_ps (_mm256_sub_ps (e, _mm256_set1_ps (128.0f)), _mm256_div_ps (num, den));
    return _mm256_mul_ps (_mm256_set1_ps (3.0103f), log2x);
}

/** One column's texture settings (F). */
struct TextureColumn
{
    // rLow and rHigh are the rows of the effect band's lower and upper frequency. Rows count
    // downwards, so rLow is normally the larger number.
    float X, w1, w2, PD, CD, cf, rLow, rHigh, halfRows;
    std::uint32_t seed;
};

/** Rows y .. y + 7: b from the untextured a, then a textured. */
inline void textureRows1 (const TextureColumn& t, float* a, const float* next, float* b, int y) noexcept
{
    float textured[8];
    for (int j = 0; j < 8; ++j)
    {
        const float row = (float) (y + j);
        const float v = a[y + j];
        // The first noise lies on a lattice turned by 30 degrees with cells of about 2 pixels, the
        // second on one turned by 70 degrees with cells of about 6.3 pixels. The different angles
        // keep the lattices from showing as rows and columns.
        const float q1 = previewValueNoise (0.510421f * (0.8660254f * t.X - 0.5f * row),
                                            0.510421f * (0.5f * t.X + 0.8660254f * row), t.seed);
        const float q2 = previewValueNoise (0.159155f * (0.34202015f * t.X - 0.9396926f * row),
                                            0.159155f * (0.9396926f * t.X + 0.34202015f * row), t.seed);
        textured[j] = v + q1 * t.w1 + q2 * t.w2;
        // Each edge of the band is a ramp 16 rows wide. With rLow = 200 the first factor is 1 at
        // row 192, 0.5 at row 200 and 0 at row 208.
        const float band = clamp01 ((t.rLow - row) * 0.0625f + 0.5f) * clamp01 ((row - t.rHigh) * 0.0625f + 0.5f);
        const float dx = next[y + j] - v, dy = a[y + j + 1] - v;
        // The distortion grows with the local slope and stops growing at 1, so a flat area of the
        // field is left unchanged.
        const float slope = std::min (std::sqrt (dx * dx + dy * dy), 1.0f);
        const float ripple = previewFastSine ((row - t.halfRows) * t.cf + 1.5707964f);
        // Starts from v and not from the textured value: the noise weights change only a, the
        // phase distortion and the chorus only b.
        b[y + j] = v + (t.PD * (q1 + q2) + t.CD * ripple) * band * slope;
    }
    for (int j = 0; j < 8; ++j)
        a[y + j] = textured[j];
}

inline void textureRows8 (const TextureColumn& t, float* a, const float* next, float* b, int y) noexcept
{
    const __m256 row = rowsOf (y);
    // The aligned loads and stores need y to be a multiple of 8 and the columns to start on a
    // 32-byte boundary.
    const __m256 v = _mm256_load_ps (a + y);
    const __m256 X = _mm256_set1_ps (t.X);
    auto mul = [] (float k, __m256 x) { return _mm256_mul_ps (_mm256_set1_ps (k), x); };
    const __m256 q1 = valueNoise8 (mul (0.510421f, _mm256_sub_ps (mul (0.8660254f, X), mul (0.5f, row))),
                                   mul (0.510421f, _mm256_add_ps (mul (0.5f, X), mul (0.8660254f, row))), t.seed);
    const __m256 q2 = valueNoise8 (mul (0.159155f, _mm256_sub_ps (mul (0.34202015f, X), mul (0.9396926f, row))),
                                   mul (0.159155f, _mm256_add_ps (mul (0.9396926f, X), mul (0.34202015f, row))), t.seed);
    const __m256 textured = _mm256_add_ps (_mm256_add_ps (v, _mm256_mul_ps (q1, _mm256_set1_ps (t.w1))),
                                           _mm256_mul_ps (q2, _mm256_set1_ps (t.w2)));
    const __m256 sixteenth = _mm256_set1_ps (0.0625f), half = _mm256_set1_ps (0.5f);
    const __m256 band = _mm256_mul_ps (clamp01x8 (_mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (_mm256_set1_ps (t.rLow), row), sixteenth), half)),
                                       clamp01x8 (_mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (row, _mm256_set1_ps (t.rHigh)), sixteenth), half)));
    const __m256 dx = _mm256_sub_ps (_mm256_load_ps (next + y), v);
    // Reaches row y + 8, one past the block, so the caller must stop before the column's last
    // block.
    const __m256 dy = _mm256_sub_ps (_mm256_loadu_ps (a + y + 1), v);
    const __m256 slope = _mm256_min_ps (_mm256_set1_ps (1.0f), _mm256_sqrt_ps (_mm256_add_ps (_mm256_mul_ps (dx, dx), _mm256_mul_ps (dy, dy))));
    const __m256 ripple = fastSine8 (_mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (row, _mm256_set1_ps (t.halfRows)), _mm256_set1_ps (t.cf)),
                                                    _mm256_set1_ps (1.5707964f)));
    const __m256 effect = _mm256_add_ps (mul (t.PD, _mm256_add_ps (q1, q2)), mul (t.CD, ripple));
    _mm256_store_ps (b + y, _mm256_add_ps (v, _mm256_mul_ps (_mm256_mul_ps (effect, band), slope)));
    _mm256_store_ps (a + y, textured);
}

/** One image column's shading inputs (H). */
struct ShadeColumn
{
    // c and e are the level and effect columns, cn and en their right-hand neighbours. s is the
    // size of an image pixel in display pixels, and sq its square.
    const float *c, *cn, *e, *en;
    float s, sq, scale, K0, yLow, yHigh, shadeLow, shadeRange;
    float colour[3];
};

template <bool dark>
inline void shadeRows1 (const ShadeColumn& col, int y, std::uint8_t (&px)[8][3]) noexcept
{
    const float *c = col.c, *cn = col.cn, *e = col.e, *en = col.en;
    const float s = col.s;
    for (int j = 0; j < 8; ++j)
    {
        const int r = y + j;
        const float row = (float) r;
        const float dy = c[r] - c[r + 1], dx = c[r] - cn[r];
        // The cosine between the surface normal and a light of unit length. A flat area gives
        // 0.816, which on a dark background makes a shade of 0.03 + 0.37 * 0.816, or about 0.33.
        const float lit = clamp01 ((-0.40824828f * dy + 0.40824828f * dx + 0.81649655f * s) / std::sqrt (dy * dy + dx * dx + col.sq));
        const float shade = col.shadeLow + col.shadeRange * lit;
        const float ex = en[r] - e[r], ey = e[r + 1] - e[r];
        const float G = std::sqrt (ex * ex + ey * ey);
        // Fades the picture out below -61 dB. Dividing by the slope G makes the edge about one
        // pixel wide wherever it runs. On flat ground the quotient is infinite and clamps to 0 or
        // 1.
        const float F = clamp01 ((e[r] + 61.0f) / G);
        // K is the saturation strength, limited to the effect band by ramps of 16 display pixels
        // at either edge.
        const float K = col.K0 * clamp01 ((row - col.yHigh) * s * 0.0625f + 0.5f) * clamp01 ((col.yLow - row) * s * 0.0625f + 0.5f);
        float V1 = shade, V2 = shade;
        // On nearly flat ground the lines are left out, because their widths are found by dividing
        // by G.
        if (G > 0.002f)
        {
            // The isolines repeat every 24 dB. M1 is the distance to the nearest multiple, and the
            // two foldings after it place the 6 dB and 3 dB lines. At -30 dB, M1 is 0.25, M2 is 0
            // and M3 is 0.5, which is on a 6 dB line.
            const float z = e[r] * (1.0f / 24.0f);
            const float M1 = std::fabs (z - std::floor (z + 0.5f));
            const float M2 = std::fabs (2.0f * M1 - 0.5f);
            const float M3 = std::fabs (2.0f * M2 - 0.5f);
            // Widens the lines with the image scale and with the saturation. At scale 1 it is 0
            // without saturation and 1 at full saturation.
            const float N = (2.0f * K + 1.0f) * col.scale * 0.5f - 0.5f;
            const float O1 = clamp01 ((24.0f / G) * M1 - N);
            // The finer lines give way where they would crowd: the 6 dB lines above 2 dB per
            // display pixel and under a 24 dB line, the 3 dB lines above 0.5 dB per display pixel.
            const float O6 = (G > 2.0f * s || O1 < 1.0f) ? 1.0f : clamp01 ((0.5f - M3) * (6.0f / G) - N);
            const float O3 = G > 0.5f * s ? 1.0f : clamp01 (M3 * (6.0f / G) - N);
            // Each O is 0 on its line and 1 away from it. A 24 dB line alone therefore darkens by
            // 0.5, a 6 dB line by 0.25 and a 3 dB line by 0.125.
            const float o = 1.0f - (0.75f + 0.25f * O6) * (0.875f + 0.125f * O3) * (0.5f + 0.5f * O1);
            // Saturation tints the lines by darkening V1 more and V2 less. With K = 1 and o = 0.5,
            // V1 becomes 0 and V2 stays at the full shade, so the pixel takes on the isoline
            // colour.
            V1 = (1.0f - std::min (1.0f, (1.0f + K) * o)) * shade;
            V2 = (1.0f - (1.0f - K) * o) * shade;
        }
        if (dark)
        {
            V1 *= F;
            V2 *= F;
        }
        else
        {
            // On a light background the picture fades to white, on a dark one to black.
            V1 = V1 * F + (1.0f - F);
            V2 = V2 * F + (1.0f - F);
        }
        const float t1 = toneCurve (V1), t2 = toneCurve (V2);
        for (int ch = 0; ch < 3; ++ch)
            px[j][ch] = channelByte (col.colour[ch], t1, t2);
    }
}

template <bool dark>
inline void shadeRows8 (const ShadeColumn& col, int y, std::uint8_t (&px)[8][3]) noexcept
{
    auto k = [] (float x) { return _mm256_set1_ps (x); };
    auto add = [] (__m256 a, __m256 b) { return _mm256_add_ps (a, b); };
    auto sub = [] (__m256 a, __m256 b) { return _mm256_sub_ps (a, b); };
    auto mul = [] (__m256 a, __m256 b) { return _mm256_mul_ps (a, b); };
    auto div = [] (__m256 a, __m256 b) { return _mm256_div_ps (a, b); };
    const __m256 row = rowsOf (y);
    const __m256 one = k (1.0f), s = k (col.s);
    // The unaligned load reads up to row y + 8, so the image columns must hold at least one row
    // beyond the last block.
    const __m256 c0 = _mm256_load_ps (col.c + y), c1 = _mm256_loadu_ps (col.c + y + 1), cn = _mm256_load_ps (col.cn + y);
    const __m256 e0 = _mm256_load_ps (col.e + y), e1 = _mm256_loadu_ps (col.e + y + 1), en = _mm256_load_ps (col.en + y);
    const __m256 dy = sub (c0, c1), dx = sub (c0, cn);
    const __m256 lit = clamp01x8 (div (add (add (mul (k (-0.40824828f), dy), mul (k (0.40824828f), dx)), mul (k (0.81649655f), s)),
                                       _mm256_sqrt_ps (add (add (mul (dy, dy), mul (dx, dx)), k (col.sq)))));
    const __m256 shade = add (k (col.shadeLow), mul (k (col.shadeRange), lit));
    const __m256 ex = sub (en, e0), ey = sub (e1, e0);
    const __m256 G = _mm256_sqrt_ps (add (mul (ex, ex), mul (ey, ey)));
    const __m256 F = clamp01x8 (div (add (e0, k (61.0f)), G));
    const __m256 K = mul (mul (k (col.K0), clamp01x8 (add (mul (mul (sub (row, k (col.yHigh)), s), k (0.0625f)), k (0.5f)))),
                          clamp01x8 (add (mul (mul (sub (k (col.yLow), row), s), k (0.0625f)), k (0.5f))));

    // The lines are worked out for all eight rows, even flat ones where G is 0. Such lanes may
    // hold infinities or NaN until the blends with lined replace them by the plain shade.
    const __m256 z = mul (e0, k (1.0f / 24.0f));
    const __m256 M1 = absx8 (sub (z, _mm256_floor_ps (add (z, k (0.5f)))));
    const __m256 M2 = absx8 (sub (mul (k (2.0f), M1), k (0.5f)));
    const __m256 M3 = absx8 (sub (mul (k (2.0f), M2), k (0.5f)));
    const __m256 N = sub (mul (mul (add (mul (k (2.0f), K), one), k (col.scale)), k (0.5f)), k (0.5f));
    const __m256 O1 = clamp01x8 (sub (mul (div (k (24.0f), G), M1), N));
    const __m256 six = div (k (6.0f), G);
    const __m256 O6all = _mm256_or_ps (_mm256_cmp_ps (G, k (2.0f * col.s), _CMP_GT_OQ), _mm256_cmp_ps (O1, one, _CMP_LT_OQ));
    const __m256 O6 = _mm256_blendv_ps (clamp01x8 (sub (mul (sub (k (0.5f), M3), six), N)), one, O6all);
    const __m256 O3 = _mm256_blendv_ps (clamp01x8 (sub (mul (M3, six), N)), one, _mm256_cmp_ps (G, k (0.5f * col.s), _CMP_GT_OQ));
    const __m256 o = sub (one, mul (mul (add (k (0.75f), mul (k (0.25f), O6)), add (k (0.875f), mul (k (0.125f), O3))),
                                    add (k (0.5f), mul (k (0.5f), O1))));
    const __m256 lined = _mm256_cmp_ps (G, k (0.002f), _CMP_GT_OQ);
    __m256 V1 = _mm256_blendv_ps (shade, mul (sub (one, _mm256_min_ps (mul (add (one, K), o), one)), shade), lined);
    __m256 V2 = _mm256_blendv_ps (shade, mul (sub (one, mul (sub (one, K), o)), shade), lined);
    if (dark)
    {
        V1 = mul (V1, F);
        V2 = mul (V2, F);
    }
    else
    {
        V1 = add (mul (V1, F), sub (one, F));
        V2 = add (mul (V2, F), sub (one, F));
    }
    auto tone = [&] (__m256 x) { return sub (mul (k (1.138f), _mm256_sqrt_ps (x)), mul (k (0.138f), x)); };
    const __m256 t1 = tone (V1), t2 = tone (V2);
    alignas (32) std::int32_t bytes[3][8];
    for (int ch = 0; ch < 3; ++ch)
    {
        const __m256 v = _mm256_round_ps (add (mul (k (col.colour[ch]), sub (t2, t1)), mul (k (255.0f), t1)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        // The mask turns NaN into 0, as channelByte does.
        const __m256 clamped = _mm256_and_ps (_mm256_cmp_ps (v, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_min_ps (v, k (255.0f)));
        _mm256_store_si256 (reinterpret_cast<__m256i*> (bytes[ch]), _mm256_cvttps_epi32 (clamped));
    }
    for (int j = 0; j < 8; ++j)
        for (int ch = 0; ch < 3; ++ch)
            px[j][ch] = (std::uint8_t) bytes[ch][j];
}
} // namespace

void computeLevelFields (TailPreviewData& data, ReverbEngine& engine, const TailPreviewView& view,
                         bool includeReflections, int imageWidth)
{
    const int W = data.W;
    const int R = data.displayRows();
    const int R2 = data.imageRows();
    const DisplayAxisLinear& timeAxis = *view.timeAxis;
    const float columnWidth = (float) view.width / (float) W;
    // Columns left of time zero are read at time zero.
    auto timeOfColumn = [&] (int k) { return std::max (pixelToValue (timeAxis, (float) k * columnWidth), 0.0); };

    // D. The level curve.
    std::vector<float> levels ((size_t) W + 2);
    {
        EnvelopeIterator it = seekEnvelope (engine.envelope (ReverbEngine::volume), pixelToValue (timeAxis, 0.0f));
        // One step is a column's width in time: with one pixel per column and 0.25 pixels per
        // millisecond it is 4 ms.
        sampleEnvelope (engine.envelope (ReverbEngine::volume), it, (double) columnWidth / timeAxis.scale, levels.data(), W + 2);
        for (float& l : levels)
            l = previewLevelCurve (l);
    }
    if (includeReflections)
    {
        const float g = engine.reflectionsLevelCurve();
        if (g > 0.0f)
        {
            // The taps are brought up to date before they are read, so that they match the current
            // settings.
            engine.updateEarlyReflections();
            addReflectionPeaks (levels, engine.getReflectionTaps (0), g, view, W);
        }
    }
    // Two passes, one in each direction, let a level fall by at most 6 dB per column. A lone 1.0
    // in column 10 leaves about 0.5 in columns 9 and 11 and 0.25 in columns 8 and 12. Taking the
    // maximum leaves higher neighbours untouched.
    float d = 0.0f;
    for (int k = 0; k <= W + 1; ++k)
        levels[(size_t) k] = d = std::max (d * minus6dB, levels[(size_t) k]);
    d = 0.0f;
    for (int k = W + 1; k >= 0; --k)
        levels[(size_t) k] = d = std::max (d * minus6dB, levels[(size_t) k]);

    // E. Spectra.
    float* spectrum = data.spectrum.data;
    for (int k = 0; k <= W + 1; ++k)
    {
        // Squared to a power, which is what the decibel functions expect. The column starts out
        // equal in every row, and the engine then shapes it over frequency.
        const float p = levels[(size_t) k] * levels[(size_t) k];
        std::fill (spectrum, spectrum + R, p);
        engine.applySpectralShapeAt (timeOfColumn (k), data.rowFrequencies.data, R, spectrum);
        float* a = data.levelColumns[(size_t) k].data;
        if (data.laneWidth == 8)
            for (int y = 0; y < R; y += 8)
                _mm256_store_ps (a + y, fastDecibels8 (_mm256_load_ps (spectrum + y)));
        else
            for (int y = 0; y < R; y += 8)
                for (int j = 0; j < 8; ++j)
                    a[y + j] = previewFastDecibels (spectrum[y + j]);
    }

    // F. Textures.
    const EffectSwitches switches = effectSwitchesOf (engine);
    const std::uint32_t seed = noiseSeedOf (engine);
    // Adds the scroll position in pixels, so that the noise moves along with the time axis instead
    // of standing still on the screen.
    const float xOffset = (float) (timeAxis.valueStart * timeAxis.scale);
    // The columns must be textured from left to right: each reads its right-hand neighbour, which
    // has to be untextured still.
    for (int k = 0; k <= W; ++k)
    {
        const double t = timeOfColumn (k);
        auto value = [&] (int e) { return previewEnvelopeValue (engine.envelope (e), t); };
        const float PD = switches.phaseDistortion ? 3.0f * value (ReverbEngine::phaseDist) : 0.0f;
        const float chorusFreq = value (ReverbEngine::chorusFreq);
        // The ripple's step per row in radians, from 0.1 (about 63 rows per wave) to 0.45 (about
        // 14 rows).
        const float cf = (1.0f - chorusFreq) * 0.1f + chorusFreq * 0.45f;
        const float CD = switches.chorus ? 3.0f * value (ReverbEngine::chorusDepth) : 0.0f;
        // The envelope value is turned round, since rows count downwards: 0 lies at row R and 1 at
        // row 0.
        const float rLow = (float) R * (1.0f - value (ReverbEngine::fxMinFreq));
        const float rHigh = (float) R * (1.0f - value (ReverbEngine::fxMaxFreq));
        const float density = value (ReverbEngine::density);
        // The fine grain rises from 0.25 at density 0 to 0.6 at 0.7, where both formulas meet, and
        // falls to 0 at density 1. The coarse grain goes from 2 at density 0 to 0 at 0.5.
        const float w1 = std::max (density > 0.7f ? 2.0f * (1.0f - density) : 0.25f + 0.5f * density, 0.0f);
        const float w2 = 2.0f * std::min (std::max (1.0f - 2.0f * density, 0.0f), 1.0f);
        const TextureColumn column { (float) k + xOffset, w1, w2, PD, CD, cf, rLow, rHigh, (float) (R / 2), seed };
        float* a = data.levelColumns[(size_t) k].data;
        const float* next = data.levelColumns[(size_t) k + 1].data;
        float* b = data.effectColumns[(size_t) k].data;
        if (data.laneWidth == 8)
            for (int y = 0; y < R - 8; y += 8)
                textureRows8 (column, a, next, b, y);
        else
            for (int y = 0; y < R - 8; y += 8)
                textureRows1 (column, a, next, b, y);
        // The last 8 rows are only read as neighbours and by the resampling: untextured.
        std::memcpy (b + R - 8, a + R - 8, 8 * sizeof (float));
    }
    // The extra column beyond the last one is read only by the interpolated shading.
    std::memcpy (data.effectColumns[(size_t) W + 1].data, data.levelColumns[(size_t) W + 1].data, (size_t) R * sizeof (float));

    // G. Resampling to image rows.
    const float v = (float) W / (float) imageWidth;
    // The number of image rows whose source position still lies within the column. With 208 rows
    // and v = 0.5 that is 207 / 0.5 + 1 = 415. The rows left over repeat the last one, so that
    // shading never reads stale values.
    const int count = std::min ((int) std::floor ((float) (R - 1) / v) + 1, R2);
    for (int k = 0; k <= W + 1; ++k)
    {
        float* c = data.imageLevelColumns[(size_t) k].data;
        float* e = data.imageEffectColumns[(size_t) k].data;
        kxvl_interp_read_f32 (data.levelColumns[(size_t) k].data, (size_t) R, 0.0f, v, c, (size_t) count);
        kxvl_interp_read_f32 (data.effectColumns[(size_t) k].data, (size_t) R, 0.0f, v, e, (size_t) count);
        std::fill (c + count, c + R2, c[count - 1]);
        std::fill (e + count, e + R2, e[count - 1]);
    }
}

namespace
{
template <bool interpolated, bool dark, int pixelBytes>
void shadeColumns (TailPreviewData& data, const ReverbEngine& engine, const TailPreviewView& view, float scale,
                   juce::Colour isoline)
{
    juce::Image& image = *data.image;
    const int w = image.getWidth(), h = image.getHeight();
    const int R2 = data.imageRows();
    juce::Image::BitmapData bitmap (image, 0, 0, w, h, juce::Image::BitmapData::writeOnly);
    const float s = 1.0f / scale;
    const EffectSwitches switches = effectSwitchesOf (engine);
    const float colour[3] = { (float) isoline.getRed(), (float) isoline.getGreen(), (float) isoline.getBlue() };
    const float shadeLow = dark ? 0.03f : 0.6f;
    const float shadeHigh = dark ? 0.4f : 0.97f;
    const float sq = s * s;
    // Rounded up to whole blocks of eight: a height of 301 is shaded as 304 rows, and the surplus
    // is dropped when the pixels are copied.
    const int rows = ((h + 7) / 8) * 8;

    const float* c = nullptr;
    const float* e = nullptr;
    int pair = 0;
    if (interpolated)
    {
        // Prepares image column 0 as the first current column. The loop then computes only the
        // column to the right.
        kxvl_crossfade_f32 (data.imageLevelColumns[0].data, data.imageLevelColumns[1].data, 0.0f,
                            data.scratchColumns[0].data, (size_t) R2);
        kxvl_crossfade_f32 (data.imageEffectColumns[0].data, data.imageEffectColumns[1].data, 0.0f,
                            data.scratchColumns[2].data, (size_t) R2);
    }
    for (int i = 0; i < w; ++i)
    {
        const float* cn;
        const float* en;
        if (interpolated)
        {
            c = data.scratchColumns[pair].data;
            e = data.scratchColumns[2 + pair].data;
            // Scratch columns 0 and 1 take turns for the levels, 2 and 3 for the effects. What was
            // the right-hand neighbour becomes the current column, so each is interpolated only
            // once.
            pair ^= 1;
            const float q = (float) (i + 1) * s;
            // At scale 2, image column 4 has its neighbour at 5 * 0.5 = 2.5, so k = 2 and f = 0.5.
            // The limit of W keeps k + 1 within the columns.
            const int k = std::min ((int) q, data.W);
            const float f = q - (float) k;
            float* nc = data.scratchColumns[pair].data;
            float* ne = data.scratchColumns[2 + pair].data;
            kxvl_crossfade_f32 (data.imageLevelColumns[(size_t) k].data, data.imageLevelColumns[(size_t) k + 1].data, f, nc, (size_t) R2);
            kxvl_crossfade_f32 (data.imageEffectColumns[(size_t) k].data, data.imageEffectColumns[(size_t) k + 1].data, f, ne, (size_t) R2);
            cn = nc;
            en = ne;
        }
        else
        {
            c = data.imageLevelColumns[(size_t) i].data;
            e = data.imageEffectColumns[(size_t) i].data;
            cn = data.imageLevelColumns[(size_t) i + 1].data;
            en = data.imageEffectColumns[(size_t) i + 1].data;
        }

        const double t = std::max (view.timeAxis->pixelToValue ((float) i * s), 0.0);
        // With saturation switched off, K0 is 0 and the lines stay neutral and thin.
        const float K0 = switches.saturation ? previewEnvelopeValue (engine.envelope (ReverbEngine::saturationGain), t) : 0.0f;
        const float yLow = (1.0f - previewEnvelopeValue (engine.envelope (ReverbEngine::fxMinFreq), t)) * (float) h;
        const float yHigh = (1.0f - previewEnvelopeValue (engine.envelope (ReverbEngine::fxMaxFreq), t)) * (float) h;

        const ShadeColumn column { c, cn, e, en, s, sq, scale, K0, yLow, yHigh, shadeLow, shadeHigh - shadeLow,
                                   { colour[0], colour[1], colour[2] } };
        for (int y = 0; y < rows; y += 8)
        {
            std::uint8_t px[8][3];
            if (data.laneWidth == 8)
                shadeRows8<dark> (column, y, px);
            else
                shadeRows1<dark> (column, y, px);
            const int end = std::min (y + 8, h);
            for (int r = y; r < end; ++r)
            {
                std::uint8_t* p = bitmap.getPixelPointer (i, r);
                // The bitmap stores blue first, while px holds red, green and blue.
                p[0] = px[r - y][2];
                p[1] = px[r - y][1];
                p[2] = px[r - y][0];
                if constexpr (pixelBytes == 4)
                    p[3] = 255;
            }
        }
    }
}

using ShadeFunction = void (*) (TailPreviewData&, const ReverbEngine&, const TailPreviewView&, float, juce::Colour);
} // namespace

void shadePreviewColumns (const ShadeVariant& variant, TailPreviewData& data, const ReverbEngine& engine,
                          const TailPreviewView& view, float scale, juce::Colour isolineColour)
{
    // Indexed by interpolated columns, light background, 3-byte pixels.
    static constexpr ShadeFunction variants[8] = {
        shadeColumns<false, true, 4>, shadeColumns<false, true, 3>,
        shadeColumns<false, false, 4>, shadeColumns<false, false, 3>,
        shadeColumns<true, true, 4>, shadeColumns<true, true, 3>,
        shadeColumns<true, false, 4>, shadeColumns<true, false, 3>,
    };
    // An interpolated, light picture with 4-byte pixels gives 4 + 2 + 0 = 6. The weights must
    // match the order of the table above.
    const int index = (variant.interpolatedColumns ? 4 : 0) + (variant.dark ? 0 : 2) + (variant.argb ? 0 : 1);
    variants[index] (data, engine, view, scale, isolineColour);
}

void renderBackgroundImage (TailPreviewData& data, ReverbEngine& engine, const TailPreviewView& view, float scale,
                            bool includeReflections, const juce::Colour& isolineColour, bool darkBackground)
{
    // Written as "not greater than", the tests on the scales reject NaN along with zero and
    // negative values.
    if (view.timeAxis == nullptr || view.valueAxis == nullptr || view.width <= 0 || view.height <= 0
        || ! (scale > 0.0f) || ! (view.timeAxis->scale > 0.0))
        return;
    // Truncation can make the image's proportions differ slightly from the display's, so the
    // number of columns is compared with the real width further down.
    const int w = (int) ((float) view.width * scale);
    const int h = (int) ((float) view.height * scale);
    if (w <= 0 || h <= 0)
        return;
    ensurePreviewImage (data, w, h);
    preparePreviewBuffers (data, view, view.width, view.height, h);
    computeLevelFields (data, engine, view, includeReflections, w);
    ShadeVariant variant;
    variant.interpolatedColumns = (float) data.W / (float) w != 1.0f;
    variant.dark = darkBackground;
    // Asks the image itself, since a native image may use another format than the one requested.
    variant.argb = data.image->getFormat() == juce::Image::ARGB;
    shadePreviewColumns (variant, data, engine, view, scale, isolineColour);
}

void renderBackgroundImage (TailPreviewData& data, ReverbDataController& displayController, GraphDisplay& display,
                            float scale, bool includeReflections, const juce::Colour& isolineColour,
                            bool darkBackground)
{
    TailPreviewView view;
    view.width = display.getWidth();
    view.height = display.getHeight();
    // An axis of another kind becomes null here, and the other overload then returns without
    // drawing.
    view.timeAxis = dynamic_cast<const DisplayAxisLinear*> (display.xAxis);
    view.valueAxis = dynamic_cast<const DisplayAxisLinear*> (display.yAxis);
    renderBackgroundImage (data, displayController.getEngine(), view, scale, includeReflections, isolineColour,
                           darkBackground);
}

// ---- the envelope editor's underlay -----------------------------------------------------------------

void TailPreviewUnderlay::prepare()
{
    // Settings of the display model still waiting for the message loop are published now, so the
    // preview never lags the curves drawn over it.
    displayController.flushPendingSettings();
}

void TailPreviewUnderlay::render (EnvelopeEditorCS& editor, float scale, bool dark)
{
    auto& engine = displayController.getEngine();
    // Both kinds of settings are pulled before rendering, because the seed and the effect switches
    // are read from the records the engine took last.
    engine.pullImpulseResponseSettings();
    engine.pullEffectSettings();
    const auto isolines = editor.getColour (EnvelopeColorIds::saturationisolines.toString());
    // The reflections go into the picture itself only while the overlay does not draw them.
    renderBackgroundImage (previewState, displayController, editor, scale, ! showReflections, isolines, dark);
}

void TailPreviewUnderlay::paintOver (juce::Graphics& g, EnvelopeEditorCS& editor)
{
    if (! showReflections)
        return;
    {
        // The lock covers only the look at the layers and is released before the engine's work and
        // the drawing.
        const juce::ScopedLock sl (editor.layerLock);
        if (editor.layers.isEmpty())
            return;
    }
    auto& engine = displayController.getEngine();
    engine.updateEarlyReflections();
    // The engine's reflections level (dB, within -60..0) through the reverb's level curve.
    const float level = engine.reflectionsLevelCurve();
    const auto taps = engine.getReflectionTaps (0);
    drawReflectionTaps (g, editor, taps, level);
}

void TailPreviewUnderlay::drawReflectionTaps (juce::Graphics& g, EnvelopeEditorCS& editor,
                                              const std::vector<ReflectionTap>& taps, float level)
{
    if (taps.size() < 2)
        return;
    // Brings tap 1 to the given level and the others into proportion. A level of zero makes the
    // scale zero, and nothing is drawn.
    const float scale = std::fabs (level / taps[1].lowGain);
    if (! std::isfinite (scale) || ! (scale > 0.0f))
        return; // a first tap without level leaves nothing to measure the others by
    g.setColour (editor.getColour (EnvelopeColorIds::reflections.toString()));
    const auto& timeAxis = editor.timeAxis;
    const float bottom = (float) editor.getHeight();
    for (size_t i = 1; i < taps.size(); ++i)
    {
        const float x = timeAxis.valueToPixel ((double) taps[i].timeMs);
        if (! (x >= timeAxis.pixelStart))
            continue;
        // As in addReflectionPeaks, this needs the taps in order of time.
        if (x > timeAxis.pixelEnd)
            break;
        const float m = std::fabs (scale * taps[i].lowGain);
        // About -60 dB, the bottom of the display; a weaker tap would have no height.
        if (! (m > 0.0009999996f))
            continue;
        // Doubled, since m is an amplitude and the function takes a power: 0.5 gives about -6 dB.
        // The next line maps -60..0 dB to 0..1, so this line reaches 0.9 of the value range.
        const float db = 2.0f * previewFastDecibels (m);
        const float y = editor.valueAxis.valueToPixel ((double) ((db + 60.0f) / 60.0f));
        g.drawLine (x, bottom, x, y, 0.65f);
    }
}
} // namespace kesh
