// Colour of the synthesised response: the high cut, the low cut and the two peaking equalisers
// as the envelopes set them at one moment, designed as analog sections and mapped to digital
// sections for the engine's spectral cascade.
//
// The mapping is the matched z-transform (z = e^s per root) with the gain matched at 0 Hz, plus
// one magnitude-matched correction section per section wherever the matched section misses the
// analog magnitude at the Nyquist frequency by more than 0.01 dB: section and correction then
// agree with the analog section at 0 Hz, a quarter and a third of the rate, 0.42 x the rate and
// the Nyquist frequency. Frequencies are in cycles per sample throughout.
//
// Designing allocates nothing and takes no lock (it runs on the audio thread every time a value
// changes during rendering).
#pragma once

#include "lumiro/dsp/FractionalLowPass.h"
#include "lumiro/dsp/PoleZero.h"

namespace kesh
{
// Ten values that decide the colour of the response at one moment.
struct SpectralSettings
{
    float highCutFreq = 0.0f;  // Hz
    float highCutPoles = 0.0f; // 0..10
    float lowCutFreq = 0.0f;   // Hz
    float lowCutPoles = 0.0f;  // 0..10
    float peqAFreq = 0.0f;     // Hz; the three equaliser fields are 0 while it is off
    float peqAGain = 0.0f;     // dB
    float peqABandwidth = 0.0f; // envelope value 0..1
    float peqBFreq = 0.0f;
    float peqBGain = 0.0f;
    float peqBBandwidth = 0.0f;

    bool operator== (const SpectralSettings& o) const;
    bool operator!= (const SpectralSettings& o) const { return ! (*this == o); }
};

// Analog sections of one colour: up to 7 per cut filter and one per equaliser.
struct AnalogSectionList
{
    static constexpr int capacity = 16;
    PoleZeroSection sections[capacity] = {};
    int count = 0; // sections in use
};

// The digital cascade: every pair of converted sections followed by their two correction slots
// (a last single section by its one), so twice the analog count.
struct DigitalSectionList
{
    static constexpr int capacity = 32;
    PoleZeroSection sections[capacity] = {};
    int count = 0;
    // The analog sections the list was converted from (the first sourceCount of them): a new
    // conversion keeps the slots of every pair whose analog sections are bit for bit the same.
    PoleZeroSection source[AnalogSectionList::capacity] = {};
    int sourceCount = 0;
};

namespace spectral
{
// Envelope value to plain value: 10 x 2500^v Hz; pole count 6.6936293 v^3 + 3.3063726 v,
// snapped to an integer within 0.001 and limited to 0..10 (not a number gives 0).
float frequencyOf (float v);
float poleCountOf (float v);
// Bandwidth of an equaliser in octaves from its envelope value: 0.02 + 7.98 v^2.5.
double bandwidthOctavesOf (double v);

// Multiplies both roots by f (an infinite root stays infinite).
void scaleRoots (RootPair& r, double f);

// One peaking section around centre (cycles per sample): gain dB at the centre, 1 far from it,
// the lower band edge bandwidth/2 octaves below the centre.
PoleZeroSection peakingSection (double centre, double gainDb, double bandwidthOctaves);

// The matched-z image of one analog section (roots in cycles per sample, z = exp(2 pi s)),
// its gain set so that the magnitudes at 0 Hz agree (a zero at the origin is matched in its
// slope instead).
PoleZeroSection matchedSection (const PoleZeroSection& analog);

// |H_analog(j f)|^2 / |H_digital(e^{j 2 pi f})|^2. Where that is not finite the frequency is
// lowered in steps of 0.0001, at most 100 times; 1 when no finite ratio is found.
double magnitudeRatio (const PoleZeroSection& analog, const PoleZeroSection& digital, double f);

// Correction sections for up to two sections at once (count 1 or 2): ratio[k][i] is the
// analog/digital ratio of section k at f = 0.5, 0.42, 1/3 and 0.25 (i = 0..3). Each correction
// has squared magnitude 1 at 0 Hz and ratio[k][i] at those frequencies, poles kept inside
// radius 0.999.
void designCorrections (const double ratio[2][4], int count, PoleZeroSection out[2]);

// True when R(0.5) lies outside +-0.01 dB.
bool needsCorrection (double ratioAtNyquist);

// Converted sections and their corrections (see DigitalSectionList). A pair of analog sections
// equal to the pair the list was last converted from keeps its slots: while one filter sweeps,
// only its own pairs are designed again.
void toDigitalSections (const AnalogSectionList& analog, DigitalSectionList& digital);
} // namespace spectral

// One cut filter's analog prototype, rebuilt only when the pole count or the span change.
class CutFilterDesigner
{
public:
    // Appends the 7 sections of a low-pass (or high-pass) with that pole count at the
    // normalised frequency, gain 1 in the pass band. A pole count of 0 appends 7 sections that
    // do nothing, so the list keeps its layout.
    void append (AnalogSectionList& list, double poles, double frequency, bool highPass,
                 double spanOctaves);

    PoleZeroList<7> prototype;
    double designedPoles = -1.0;
    double designedSpan = 0.0;
};

// The analog sections of the settings at the rate: high cut (13-octave span), low cut (span
// from 5 Hz), then equaliser A and B when their frequencies are set.
void designSpectralSections (const SpectralSettings& s, double sampleRate, bool peqAEnabled,
                             bool peqBEnabled, CutFilterDesigner& highCut,
                             CutFilterDesigner& lowCut, AnalogSectionList& out);
} // namespace kesh
