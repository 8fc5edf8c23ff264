#pragma once

// The framework's ready-made parameter ranges, built once while the module loads (in the order
// below) and only read afterwards. Controls and host parameters take their addresses as pointers
// to a constant ParameterRange.

#include "kesh/core/ParameterRange.h"

namespace kesh
{
namespace pr
{
/** A range with its set-up applied: builds the constant range objects here and in products. */
template <typename Range, typename Setup>
Range make (Range range, Setup&& setup)
{
    setup (range);
    return range;
}

extern const ParameterRangeOnOff onOff;           // switches: "on" / "off"
extern const ParameterRange unitInterval;         // 0..1
extern const ParameterRange bipolarUnit;          // -1..1
extern const ParameterRange percent;              // 0..100 %, displayed with 2 digits
extern const ParameterRange percentBipolar;       // -100..100 %
extern const ParameterRange percent200;           // 0..200 %, "off" at 0
extern const ParameterRange percent200Bipolar;    // -200..200 %, "off" at 0
extern const ParameterRange gainDb40;             // -40..40 dB
extern const ParameterRange levelDb40;            // -40..40 dB, "-∞" at -40
extern const ParameterRangePower bandwidthOct8;   // 0.01..8 oct, exponent 2
extern const ParameterRange gainDbHalfTo256;      // x0.5..x256 in dB
extern const ParameterRangeInt count16;           // 1..16
extern const ParameterRangeEvenInt evenCount16;   // 1..16, even
extern const ParameterRangeInt count16Plus;       // 1..17, "++" at 17
extern const ParameterRangeEvenInt evenCount16Plus; // 2..18, even, "++" at 17 and 18
extern const ParameterRangePower amountCubic100;  // 0..100, exponent 3
extern const ParameterRange gainDb24;             // x1/16..x16 in dB
extern const ParameterRangePower bandwidthOct4;   // 0.01..4 oct, exponent 2
extern const ParameterRangeInt count16Default8;   // 1..16, default 8
extern const ParameterRange linear1To100;         // 1..100
extern const ParameterRange levelDb120;           // -120..30 dB
extern const ParameterRangeInt countOrAll16;      // 0..16, "all" at 0
extern const ParameterRange cents50;              // -50..50 cnt
extern const ParameterRangePowerSym ratio4;       // -4..4 x, centre 1, exponent 2
extern const ParameterRange scale10;              // 0..10
extern const ParameterRangeMidiNote midiNote;     // 0..127 as note names

// The envelope editor's: the weight of a control point and the divisions of a beat of the time
// grid ("timegrid").
extern const ParameterRange pointWeight;          // 0..2
extern const ParameterRangeStrings timeGrid;      // "/1" .. "/16"
} // namespace pr
} // namespace kesh
