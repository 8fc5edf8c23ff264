#pragma once

// The picture of the reverb tail behind the envelope editor: time along x and frequency up y,
// mapped exactly as the editor's axes map them, and the level of the tail in dB at each pixel
// drawn as a lit relief with contour lines every 24 dB, a floor (black on a dark scheme, white on
// a light one) below -61 dB, and textures hinting at the density, chorus, phase-distortion and
// saturation settings.
//
// Everything is computed from a reverb engine that the caller has brought up to date (the
// editor's display-only engine, never the processor's): its envelopes, effect switches, noise
// seed, early reflections and spectral shape. The only thing changed in the engine is its
// early-reflection list, rebuilt when reflections are drawn into the picture.
//
// Steps of one render (renderBackgroundImage):
//   ensurePreviewImage     the ARGB image of the physical size, kept while the size stays;
//   preparePreviewBuffers  the per-column level fields, kept while the display size stays;
//   computeLevelFields     level curve (volume, reflections, 6 dB-per-column decay), spectra
//                          through the engine's spectral shape, textures, resampling to image rows;
//   shadePreviewColumns    relief lighting, floor, contours and tone curve into the pixels.
//
// Columns are processed 8 rows at a time (AVX, without fused multiply-add); every column buffer is 64-byte aligned and padded to a
// multiple of 8 rows plus 16, so no row loop tests bounds. A re-render at an unchanged size
// allocates only the list of W + 2 level values.
//
// TailPreviewUnderlay puts the picture under the envelope editor's layers (the editor renders it
// when its settings changed or the screen's pixel scale did) and draws the early reflections over
// it on the tab that edits them.
//
// Message thread only (the editor's paint).

#include "kesh/core/AlignedBuffer.h"
#include "kesh/gui/EnvelopeEditor.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kesh
{
class CSplineEnvelope;
class DisplayAxisLinear;
class GraphDisplay;
class ReverbDataController;
class ReverbEngine;
struct ReflectionTap;

/** Buffers and image kept between renders; the envelope editor owns one. */
struct TailPreviewData
{
    AlignedBuffer rowFrequencies; // R entries: frequency of each display row / 48 kHz
    AlignedBuffer spectrum;       // R entries: one column's power spectrum (scratch)
    int W = 0;                    // display width in pixels: data columns without the two extra
    int H = 0;                    // display height in pixels
    int Hs = 0;                   // image height in pixels
    std::vector<AlignedBuffer> levelColumns;       // W + 2 columns of R: dB with the density texture
    std::vector<AlignedBuffer> effectColumns;      // W + 2 columns of R: dB with chorus/phase texture
    std::vector<AlignedBuffer> imageLevelColumns;  // W + 2 columns of R': level columns on image rows
    std::vector<AlignedBuffer> imageEffectColumns; // W + 2 columns of R': effect columns on image rows
    AlignedBuffer scratchColumns[4];               // R' entries: interpolated level (0, 1), effect (2, 3)
    std::unique_ptr<juce::Image> image;
    /** Rows per step of the column kernels: 8 (AVX) or 1 (the plain loops, which give the same
        bits; benchmarks and tests compare the two). */
    int laneWidth = 8;

    /** Padded row counts of the display and of the image. */
    int displayRows() const noexcept { return paddedRows (H); }
    int imageRows() const noexcept { return paddedRows (Hs); }
    static int paddedRows (int height) noexcept { return (height / 8) * 8 + 16; }
};

/** What the preview needs of the display: its size in pixels and its two axes (time in ms along
    x, normalised value up y). */
struct TailPreviewView
{
    int width = 0;
    int height = 0;
    const DisplayAxisLinear* timeAxis = nullptr;
    const DisplayAxisLinear* valueAxis = nullptr;
};

/** Renders the preview of the engine of `displayController` for the display into data.image.
    scale is the physical pixel scale (the caller limits it); includeReflections draws the early
    reflections into the level field (when the editor draws no overlay of its own); the isoline
    colour tints the contour lines inside the saturation band; darkBackground selects the dark
    shading (floor black) over the light one (floor white). Nothing is drawn while the display
    has no linear axes or no size. */
void renderBackgroundImage (TailPreviewData& data, ReverbDataController& displayController, GraphDisplay& display,
                            float scale, bool includeReflections, const juce::Colour& isolineColour,
                            bool darkBackground);
void renderBackgroundImage (TailPreviewData& data, ReverbEngine& engine, const TailPreviewView& view, float scale,
                            bool includeReflections, const juce::Colour& isolineColour, bool darkBackground);

// ---- steps ----------------------------------------------------------------------------------------

/** Keeps data.image when it has exactly this size, else makes a new ARGB image (not cleared). */
void ensurePreviewImage (TailPreviewData& data, int width, int height);
/** Sizes the buffers for W x H display pixels and an image of Hs rows and computes the row
    frequencies; nothing when all three are unchanged. New buffers are zero-filled. */
void preparePreviewBuffers (TailPreviewData& data, const TailPreviewView& view, int W, int H, int Hs);
/** The level field, its textures and its resampling to image rows (image height data.Hs, image
    width imageWidth). */
void computeLevelFields (TailPreviewData& data, ReverbEngine& engine, const TailPreviewView& view,
                         bool includeReflections, int imageWidth);
/** Adds the early reflections (taps from index 1, levels relative to tap 1 set to the linear
    reflections level) as peaks to the level list of W + 2 entries. Nothing with fewer than two
    taps, a level of 0 or a first tap whose level is 0 or not finite. */
void addReflectionPeaks (std::vector<float>& levels, const std::vector<ReflectionTap>& taps, float reflectionsLevel,
                         const TailPreviewView& view, int W);

/** Which of the eight shading variants a render uses. */
struct ShadeVariant
{
    bool interpolatedColumns = false; // image columns differ from data columns
    bool dark = true;
    bool argb = true;                 // 4-byte pixels (else 3-byte, no alpha)
};
/** Shades every image column into the bitmap (the image of data), by the variant. */
void shadePreviewColumns (const ShadeVariant& variant, TailPreviewData& data, const ReverbEngine& engine,
                          const TailPreviewView& view, float scale, juce::Colour isolineColour);

// ---- helpers --------------------------------------------------------------------------------------

/** Position in a sampled envelope: the piece in use and the time of the next sample. */
struct EnvelopeIterator
{
    int segment = 0;
    double time = 0.0;
};

/** The iterator at a time: the last piece starting at or before it (0 before every start). */
EnvelopeIterator seekEnvelope (const CSplineEnvelope& envelope, double timeMs) noexcept;
/** count samples from the iterator's time in steps of step ms (the iterator moves on); past the
    last piece its end value; an envelope without pieces reads 0. Computed 8, 4 and 1 samples at a
    time with the same result. */
void sampleEnvelope (const CSplineEnvelope& envelope, EnvelopeIterator& iterator, double step, float* out,
                     int count) noexcept;
/** The envelope's value at a time: the piece holding it read at min(time, its end); 0 without
    pieces. */
float previewEnvelopeValue (const CSplineEnvelope& envelope, double timeMs) noexcept;

/** Value noise of the lattice hashed with the seed, in [-1, 1). */
float previewValueNoise (float p, float q, std::uint32_t seed) noexcept;
/** sin(y), fast: a corrected parabola on the argument reduced to -pi..pi (within 0.013). */
float previewFastSine (float y) noexcept;
/** 10 log10(x) for x >= 0 from the float's bit fields (x = 0 gives about -382). */
float previewFastDecibels (float x) noexcept;
/** The reverb's level curve on a normalised volume (0 at 0, about 1 at 1). */
float previewLevelCurve (float m) noexcept;

// ---- the envelope editor's underlay -----------------------------------------------------------------

/** The tail preview of the product editor's display-only reverb model under the envelope editor's
    layers, and the early reflections as lines over it while showReflections (else they go into the
    picture itself). */
class TailPreviewUnderlay : public EnvelopeEditorUnderlay
{
public:
    /** The display model is not owned and must outlive the underlay. */
    explicit TailPreviewUnderlay (ReverbDataController& displayModel) : displayController (displayModel) {}

    /** Publishes the display model's settings that still wait for the message loop. */
    void prepare() override;
    /** Takes the display model's newest settings and renders the preview. */
    void render (EnvelopeEditorCS& editor, float scale, bool dark) override;
    const juce::Image* getImage() const override { return previewState.image.get(); }
    /** The early reflections of the display model while showReflections (over an editor with layers). */
    void paintOver (juce::Graphics& g, EnvelopeEditorCS& editor) override;

    /** Draws the early-reflection taps from index 1 as vertical lines from the editor's bottom up
        to their level on the -60..0 dB scale of its value axis; levels are relative to tap 1, which
        stands at the linear level `level`. Nothing with fewer than two taps or a tap 1 without
        level; taps of scaled magnitude up to 0.001 are not drawn. */
    static void drawReflectionTaps (juce::Graphics& g, EnvelopeEditorCS& editor, const std::vector<ReflectionTap>& taps,
                                    float level);

    ReverbDataController& displayController;
    /** The image and work buffers of the preview. */
    TailPreviewData previewState;
    /** The reflections are lines over the picture (the tab that edits them shows them so). */
    bool showReflections = false;
};
} // namespace kesh
