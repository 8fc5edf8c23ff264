// The section engine's filters (cascades, section-wise cascades, banks) on every build:
// bit for bit against the build models, within rounding of double-precision direct-form
// references, and the behaviours callers rely on (records untouched, pair equals alone, ramp
// restarts, reduced/general classification).
#include "IirFixtures.h"
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>

#include <memory>

using namespace iirtest;
using iirmodel::Build;

namespace
{
// One call's records: count + 2 section records (two never named when ordered), per channel
// stride = records + 1 state records, filled with random histories.
template <typename Section, typename State>
struct Records
{
    // Holds two records more than the filter runs. With five sections to run there are seven here,
    // and a write to one of the extra two shows up when the array is compared afterwards.
    std::vector<Section> sections;
    // Laid out channel by channel, stride records each. With a stride of 8, channel 2 starts at
    // record 16.
    std::vector<State> states;
    // Empty means no order list: filter() then passes a null pointer and the sections run by
    // position.
    std::vector<uint16_t> order;
    size_t stride = 0;

    // Borrows the vectors' storage, so the result is valid only while neither this object nor st
    // is resized or destroyed. The states come in as an argument so that one set of sections can
    // run against several copies of the same histories.
    kxvl_sos_filter filter (std::vector<State>& st) const
    {
        // The descriptor is filled the same way for plain and extended sections, so the caller
        // must hand it to a kernel of the matching kind. The count comes from the order list if
        // there is one, otherwise it is the number of records less the two extra ones: seven
        // records give 5.
        return { sections.data(), st.data(), order.empty() ? nullptr : order.data(),
                 order.empty() ? sections.size() - 2 : order.size(), stride };
    }
};

// Treats the records as one flat run of doubles, so State must consist of nothing but doubles.
// With zero set, no number is drawn and the generator is left where it was.
template <typename State>
std::vector<State> randomStates (Rng& r, size_t n, bool zero)
{
    std::vector<State> st (n);
    double* p = reinterpret_cast<double*> (st.data());
    for (size_t i = 0; i < n * sizeof (State) / sizeof (double); ++i)
        p[i] = zero ? 0.0 : r.uni (-0.1, 0.1);
    return st;
}

// Draws the sections first, then the order, then the states. Changing that sequence changes the
// data each seed produces.
Records<kxvl_sos_section, kxvl_sos_state> sosRecords (Rng& r, const Config& c, bool zeroStates)
{
    Records<kxvl_sos_section, kxvl_sos_state> rec;
    for (size_t i = 0; i < c.count + 2; ++i)
        rec.sections.push_back (randomSos (r));
    if (c.ordered)
        rec.order = randomOrder (r, c.count, c.count + 2);
    // One state record more than there are sections, so consecutive channels are separated by a
    // spare record. A kernel that runs past a channel's last record changes the spare, and the
    // state comparison catches it.
    rec.stride = c.count + 3;
    rec.states = randomStates<kxvl_sos_state> (r, rec.stride * c.nch, zeroStates);
    return rec;
}

// Extended records mixing both kinds: runs of reduced sections longer than four and general
// sections between them.
Records<kxvl_xsos_section, kxvl_xsos_state> xsosRecords (Rng& r, const Config& c, bool zeroStates)
{
    Records<kxvl_xsos_section, kxvl_xsos_state> rec;
    // False asks randomXsos for a reduced section, true for a general one. The five falses in a
    // row give the run longer than four, and the single false between trues gives a reduced
    // section on its own.
    static const bool pattern[] = { true, false, false, false, false, false, true, true, false, true };
    // Sample and channel counts shift the starting point in the pattern, so configurations meet
    // the kinds at different positions. With 300 samples and 3 channels it starts at entry 3, and
    // seven records come out as three reduced, two general, one reduced, one general.
    for (size_t i = 0; i < c.count + 2; ++i)
        rec.sections.push_back (randomXsos (r, pattern[(i + c.ns + c.nch) % 10]));
    if (c.ordered)
        rec.order = randomOrder (r, c.count, c.count + 2);
    rec.stride = c.count + 3;
    rec.states = randomStates<kxvl_xsos_state> (r, rec.stride * c.nch, zeroStates);
    return rec;
}

// Non-zero ramp arguments of every kind make a call ramped.
int rampArg (const Config& c, size_t i) { return c.ramped ? (int[]) { 1, -1, 256 }[i % 3] : 0; }

// Draws a separate signal for each channel, so a kernel that mixes up channels cannot pass by
// accident.
std::vector<std::vector<float>> signals (Rng& r, const Config& c)
{
    std::vector<std::vector<float>> s;
    for (size_t ch = 0; ch < c.nch; ++ch)
        s.push_back (randomSignal (r, c.ns));
    return s;
}

// Builds the channel pointer array the kernels take. The pointers refer to the inner vectors'
// storage and are lost if one of those is resized.
template <typename T>
std::vector<T*> pointers (std::vector<std::vector<T>>& v)
{
    std::vector<T*> p;
    for (auto& x : v)
        p.push_back (x.data());
    return p;
}

// Float to double is exact, so the double runs start from precisely the same sample values as the
// float runs.
template <typename T>
std::vector<std::vector<double>> widen (const std::vector<std::vector<T>>& v)
{
    std::vector<std::vector<double>> w;
    for (auto& x : v)
        w.emplace_back (x.begin(), x.end());
    return w;
}

// ---- bit for bit against the build models -------------------------------------------------------

// Runs one configuration through a blocked cascade (float channels) and its section-wise twin
// (double channels) and compares outputs, states and section records with the build model.
template <typename Rec, typename Model>
void expectCascadesMatchModel (const BuildUnderTest& b, const Config& c, int ramp, const Rec& rec,
                               const std::vector<std::vector<float>>& sig,
                               void (*blocked) (const kxvl_sos_filter*, float**, size_t, size_t, int),
                               void (*sectionwise) (const kxvl_sos_filter*, double**, size_t, size_t, int),
                               Model model)
{
    // The kernels must leave the coefficients alone, even in a ramped call; this copy is what they
    // are checked against.
    const auto sectionsBefore = rec.sections;
    // Kernel and model each advance their own copy of the same starting histories.
    auto st = rec.states, stModel = rec.states;
    auto ch = sig;
    auto chp = pointers (ch);
    const kxvl_sos_filter f = rec.filter (st), fm = rec.filter (stModel);
    blocked (&f, chp.data(), c.nch, c.ns, ramp);
    auto expect = sig;
    for (size_t k = 0; k < c.nch; ++k)
    {
        // The model filters a double copy of the channel in place. Rounding to float happens once,
        // below, after the last section, so a kernel that rounds between sections would not match.
        std::vector<double> w (sig[k].begin(), sig[k].end());
        // The last argument selects the model's variant: true for the blocked cascade, false for
        // the section-wise one further down.
        model (b.model, fm, k, w.data(), c.ns, c.ramped, true);
        for (size_t n = 0; n < c.ns; ++n)
            expect[k][n] = (float) w[n];
    }
    for (size_t k = 0; k < c.nch; ++k)
        EXPECT_TRUE (sameBits (ch[k], expect[k])) << "channel " << k;
    // Compares the whole array, so it also covers the states of the two sections that do not run
    // and the spare record of each channel.
    EXPECT_TRUE (sameBits (st, stModel));
    EXPECT_TRUE (sameBits (rec.sections, sectionsBefore));

    // Rewinds both copies to the starting histories, since the blocked run has advanced them. The
    // filters are built anew from the vectors after this.
    st = rec.states, stModel = rec.states;
    auto dch = widen (sig), dexpect = widen (sig);
    auto dchp = pointers (dch);
    const kxvl_sos_filter g = rec.filter (st), gm = rec.filter (stModel);
    sectionwise (&g, dchp.data(), c.nch, c.ns, ramp);
    for (size_t k = 0; k < c.nch; ++k)
        model (b.model, gm, k, dexpect[k].data(), c.ns, c.ramped, false);
    for (size_t k = 0; k < c.nch; ++k)
        EXPECT_TRUE (sameBits (dch[k], dexpect[k])) << "sectionwise channel " << k;
    EXPECT_TRUE (sameBits (st, stModel)) << "sectionwise";
}

// Runs the blocked and section-wise cascades of plain sections over the configuration table, with
// random non-zero histories so that the state read at the start of a call is tested as well.
TEST (IirFilters, CascadesMatchTheBuildModelsBitForBit)
{
    for (const auto& b : buildsUnderTest())
    {
        // Seeded inside the loop, so each build sees the same sections, histories and signals.
        Rng r (7);
        size_t i = 0;
        // (up to nine sections: eight fill the widest pass of a pair, nine split it)
        for (const Config& c : configTable (9))
        {
            SCOPED_TRACE (describe (b.name, c));
            // The counter advances for static configurations too, and its value modulo 3 picks 1,
            // -1 or 256 for the ramped ones. The model is told only whether the call is ramped, so
            // the size and sign of the argument must not affect the result.
            const int ramp = rampArg (c, i++);
            const auto rec = sosRecords (r, c, false);
            expectCascadesMatchModel (b, c, ramp, rec, signals (r, c), b.ops->sos_cascade,
                                      b.ops->sos_cascade_sectionwise, iirmodel::sosCascade);
        }
    }
}

// Does the same for extended sections, whose records mix reduced and general kinds so that the
// kernels have to switch between them within one cascade.
TEST (IirFilters, ExtendedCascadesMatchTheBuildModelsBitForBit)
{
    for (const auto& b : buildsUnderTest())
    {
        Rng r (11);
        size_t i = 0;
        for (const Config& c : configTable())
        {
            SCOPED_TRACE (describe (b.name, c));
            const int ramp = rampArg (c, i++);
            const auto rec = xsosRecords (r, c, false);
            expectCascadesMatchModel (b, c, ramp, rec, signals (r, c), b.ops->xsos_cascade,
                                      b.ops->xsos_cascade_sectionwise, iirmodel::xsosCascade);
        }
    }
}

// A bank feeds the same input to each section and adds the outputs to what the output buffer
// already holds, so the model has to reproduce the order of the additions as well as the
// filtering.
TEST (IirFilters, BanksMatchTheBuildModelsBitForBit)
{
    for (const auto& b : buildsUnderTest())
    {
        Rng r (13);
        size_t i = 0;
        for (const Config& c : configTable())
        {
            SCOPED_TRACE (describe (b.name, c));
            const int ramp = rampArg (c, i++);
            const auto rec = sosRecords (r, c, false);
            const auto in = signals (r, c);
            // Random starting outputs, not zeros: a kernel that overwrote the buffer instead of
            // adding to it would fail.
            const auto out0 = signals (r, c);

            auto st = rec.states, stModel = rec.states;
            auto out = out0, expect = out0;
            std::vector<const float*> inp;
            for (auto& x : in)
                inp.push_back (x.data());
            auto outp = pointers (out);
            const kxvl_sos_filter f = rec.filter (st), fm = rec.filter (stModel);
            b.ops->sos_bank_add_f32 (&f, inp.data(), outp.data(), c.nch, c.ns, ramp);
            for (size_t k = 0; k < c.nch; ++k)
                iirmodel::sosBank (b.model, fm, k, in[k].data(), expect[k].data(), c.ns, c.ramped);
            for (size_t k = 0; k < c.nch; ++k)
                EXPECT_TRUE (sameBits (out[k], expect[k])) << "f32 channel " << k;
            EXPECT_TRUE (sameBits (st, stModel)) << "f32";

            // The double run repeats the case from the original histories, with the same inputs
            // and starting outputs widened.
            st = rec.states, stModel = rec.states;
            const auto din = widen (in);
            auto dout = widen (out0), dexpect = widen (out0);
            std::vector<const double*> dinp;
            for (auto& x : din)
                dinp.push_back (x.data());
            auto doutp = pointers (dout);
            const kxvl_sos_filter g = rec.filter (st), gm = rec.filter (stModel);
            b.ops->sos_bank_add_f64 (&g, dinp.data(), doutp.data(), c.nch, c.ns, ramp);
            for (size_t k = 0; k < c.nch; ++k)
                iirmodel::sosBank (b.model, gm, k, din[k].data(), dexpect[k].data(), c.ns, c.ramped);
            for (size_t k = 0; k < c.nch; ++k)
                EXPECT_TRUE (sameBits (dout[k], dexpect[k])) << "f64 channel " << k;
            EXPECT_TRUE (sameBits (st, stModel)) << "f64";
        }
    }
}

// ---- against double-precision direct-form references -------------------------------------------

TEST (IirFilters, CascadesStayWithinOneFloatUlpOfTheDoubleReference)
{
    for (const auto& b : buildsUnderTest())
    {
        Rng r (17);
        for (const Config& c : configTable())
        {
            SCOPED_TRACE (describe (b.name, c));
            const int ramp = c.ramped ? 1 : 0;
            // Shared by the plain and the extended part below, each of which filters its own copy.
            const auto sig = signals (r, c);
            {
                // Zero histories: kernels and reference start from rest, so what is compared is
                // the response to the signal alone.
                auto rec = sosRecords (r, c, true);
                auto st = rec.states, stRef = rec.states;
                auto ch = sig;
                auto chp = pointers (ch);
                const kxvl_sos_filter f = rec.filter (st), fr = rec.filter (stRef);
                b.ops->sos_cascade (&f, chp.data(), c.nch, c.ns, ramp);
                auto dch = widen (sig);
                auto dchp = pointers (dch);
                // A third copy of the starting states, because the blocked run above has already
                // changed st.
                auto st2 = rec.states;
                const kxvl_sos_filter g = rec.filter (st2);
                b.ops->sos_cascade_sectionwise (&g, dchp.data(), c.nch, c.ns, ramp);
                for (size_t k = 0; k < c.nch; ++k)
                {
                    std::vector<double> ref (sig[k].begin(), sig[k].end());
                    iirmodel::refSosCascade (fr, k, ref.data(), c.ns, c.ramped);
                    for (size_t n = 0; n < c.ns; ++n)
                    {
                        // Rounding the final sample to float costs up to half an ulp. The rest of
                        // the allowance is for the different order of the double operations in
                        // kernel and reference.
                        ASSERT_LE (std::fabs (ch[k][n] - ref[n]), ulpOf (ref[n])) << "sos " << k << ":" << n;
                        // No float rounding is involved here, so the bound is far tighter. It is
                        // absolute near zero and relative for large values: 1e-11 at a reference
                        // of 0, 1e-9 at 99.
                        ASSERT_NEAR (dch[k][n], ref[n], 1e-11 * (1.0 + std::fabs (ref[n]))) << "sectionwise " << k << ":" << n;
                    }
                }
            }
            {
                auto rec = xsosRecords (r, c, true);
                auto st = rec.states, stRef = rec.states;
                auto ch = sig;
                auto chp = pointers (ch);
                const kxvl_sos_filter f = rec.filter (st), fr = rec.filter (stRef);
                b.ops->xsos_cascade (&f, chp.data(), c.nch, c.ns, ramp);
                auto dch = widen (sig);
                auto dchp = pointers (dch);
                auto st2 = rec.states;
                const kxvl_sos_filter g = rec.filter (st2);
                b.ops->xsos_cascade_sectionwise (&g, dchp.data(), c.nch, c.ns, ramp);
                for (size_t k = 0; k < c.nch; ++k)
                {
                    std::vector<double> ref (sig[k].begin(), sig[k].end());
                    iirmodel::refXsosCascade (fr, k, ref.data(), c.ns, c.ramped);
                    for (size_t n = 0; n < c.ns; ++n)
                    {
                        ASSERT_LE (std::fabs (ch[k][n] - ref[n]), ulpOf (ref[n])) << "xsos " << k << ":" << n;
                        ASSERT_NEAR (dch[k][n], ref[n], 1e-11 * (1.0 + std::fabs (ref[n]))) << "xsos sectionwise " << k << ":" << n;
                    }
                }
            }
        }
    }
}

TEST (IirFilters, BanksAddTheSumOfTheSectionOutputs)
{
    for (const auto& b : buildsUnderTest())
    {
        Rng r (19);
        for (const Config& c : configTable())
        {
            SCOPED_TRACE (describe (b.name, c));
            const auto rec = sosRecords (r, c, true);
            const auto in = signals (r, c);
            // Outputs start at zero, so what the bank adds is the whole result and can be compared
            // with the reference sum directly.
            std::vector<std::vector<float>> out (c.nch, std::vector<float> (c.ns, 0.0f));
            std::vector<std::vector<double>> dout (c.nch, std::vector<double> (c.ns, 0.0));
            auto st = rec.states, st2 = rec.states;
            std::vector<const float*> inp;
            for (auto& x : in)
                inp.push_back (x.data());
            const auto din = widen (in);
            std::vector<const double*> dinp;
            for (auto& x : din)
                dinp.push_back (x.data());
            auto outp = pointers (out);
            auto doutp = pointers (dout);
            const kxvl_sos_filter f = rec.filter (st), g = rec.filter (st2);
            b.ops->sos_bank_add_f32 (&f, inp.data(), outp.data(), c.nch, c.ns, c.ramped);
            b.ops->sos_bank_add_f64 (&g, dinp.data(), doutp.data(), c.nch, c.ns, c.ramped);
            // Each group's sum is rounded to float and added in float: a rounding per group, at
            // most an ulp of the sections' summed magnitudes each.
            const double groups = (double) (c.count + 1) / 2;
            for (size_t k = 0; k < c.nch; ++k)
            {
                // ref gathers the sum and mag the sum of the absolute values. Outputs of 1.0 and
                // -0.999 cancel to 0.001, but the roundings on the way were made at a magnitude
                // near 1, so the tolerance must follow mag.
                std::vector<double> ref (c.ns, 0.0), mag (c.ns, 0.0);
                for (size_t e = 0; e < c.count; ++e)
                {
                    // Copies the records and names a single section in the order list, which turns
                    // the cascade reference into one branch of the bank. With an order of 4, 0, 2
                    // and e = 1, that branch is record 0.
                    auto one = rec;
                    one.order = { (uint16_t) iirmodel::idx (rec.filter (st), e) };
                    // Each branch starts from rest in states of its own. As they are zero, the
                    // generator does not advance and later configurations keep their data.
                    auto stRef = randomStates<kxvl_sos_state> (r, rec.states.size(), true);
                    const kxvl_sos_filter fr = one.filter (stRef);
                    // Each section gets the original input, not the output of the section before
                    // it as in a cascade.
                    std::vector<double> y (in[k].begin(), in[k].end());
                    iirmodel::refSosCascade (fr, k, y.data(), c.ns, c.ramped);
                    for (size_t n = 0; n < c.ns; ++n)
                        ref[n] += y[n], mag[n] += std::fabs (y[n]);
                }
                for (size_t n = 0; n < c.ns; ++n)
                {
                    // The group count is a floating-point division: 3 for five sections, 2.5 for
                    // four. The additional ulp covers what the group roundings do not, so five
                    // sections are allowed 4 ulps of mag.
                    ASSERT_LE (std::fabs (out[k][n] - ref[n]), (groups + 1) * ulpOf (mag[n])) << k << ":" << n;
                    ASSERT_NEAR (dout[k][n], ref[n], 1e-11 * (1.0 + std::fabs (ref[n]))) << k << ":" << n;
                }
            }
        }
    }
}

// ---- behaviours ----------------------------------------------------------------------------------

TEST (IirFilters, AChannelGetsTheSameResultInAPairAsAlone)
{
    for (const auto& b : buildsUnderTest())
        for (bool ramped : { false, true })
        {
            SCOPED_TRACE (b.name + (ramped ? " ramped" : " static"));
            Rng r (23);
            // Three channels make one pair and one left over, so both paths run in the joint call.
            // The 300 samples span two full blocks of 128 and a rest of 44.
            const Config c { 5, 3, 300, ramped, true };
            const auto rec = sosRecords (r, c, false);
            const auto xrec = xsosRecords (r, c, false);
            const auto sig = signals (r, c);
            auto st = rec.states;
            auto xst = xrec.states;
            auto ch = sig, xch = sig;
            auto chp = pointers (ch), xchp = pointers (xch);
            const kxvl_sos_filter f = rec.filter (st), xf = xrec.filter (xst);
            b.ops->sos_cascade (&f, chp.data(), 3, c.ns, ramped);
            b.ops->xsos_cascade (&xf, xchp.data(), 3, c.ns, ramped);
            for (size_t k = 0; k < 3; ++k)
            {
                auto alone = rec.states;
                auto xalone = xrec.states;
                kxvl_sos_filter fa = rec.filter (alone), xfa = xrec.filter (xalone);
                // Moves the base to channel k's states, because a call with one channel looks for
                // them at the start. With a stride of 8, channel 2 begins at record 16.
                fa.states = alone.data() + k * rec.stride;
                xfa.states = xalone.data() + k * xrec.stride;
                auto one = sig[k], xone = sig[k];
                float* p = one.data();
                float* xp = xone.data();
                b.ops->sos_cascade (&fa, &p, 1, c.ns, ramped);
                b.ops->xsos_cascade (&xfa, &xp, 1, c.ns, ramped);
                EXPECT_TRUE (sameBits (one, ch[k])) << "channel " << k;
                EXPECT_TRUE (sameBits (xone, xch[k])) << "extended channel " << k;
                // Both kinds of record have the same stride, count + 3, so one loop serves for
                // both. Only channel k's part is compared, since the call on its own leaves the
                // other channels at their starting values.
                for (size_t j = 0; j < rec.stride; ++j)
                {
                    EXPECT_EQ (0, std::memcmp (&alone[k * rec.stride + j], &st[k * rec.stride + j], sizeof (kxvl_sos_state)));
                    EXPECT_EQ (0, std::memcmp (&xalone[k * xrec.stride + j], &xst[k * xrec.stride + j], sizeof (kxvl_xsos_state)));
                }
            }
        }
}

// A ramped gain b0 (all else zero) followed by three identity sections: two groups, so the
// call runs in 128-sample blocks. With an input of ones the gain section's y1 after 129 samples
// is the coefficient used at sample 128 (restarted as v + 128 d) and y2 the one at sample 127
// (v with 127 increments added one by one).
TEST (IirFilters, RampsRestartAtBlockBoundaries)
{
    const double v = 0.1, d = 1.234567890123e-4;
    // Adds the increment one step at a time on purpose: the 127 separate roundings are part of the
    // expected value, and a single multiplication could give different last bits.
    double seq = v;
    for (int i = 0; i < 127; ++i)
        seq += d;
    double seq128 = seq + d;
    for (const auto& b : buildsUnderTest())
    {
        SCOPED_TRACE (b.name);
        // Taken from the build's model, so that the product and sum are rounded the way this build
        // rounds them.
        const double restart = iirmodel::rampStart (b.model, v, d, 128);
        // If the two ways of reaching sample 128 gave the same double, the checks below would pass
        // whether or not the ramp restarted. After changing v or d, this must still hold.
        ASSERT_NE (restart, seq128) << "the values do not tell a restart from a continued ramp";
        std::vector<kxvl_sos_section> sec (4);
        sec[0].value = { 0, 0, v, 0, 0 };
        sec[0].increment = { 0, 0, d, 0, 0 };
        // Unit gain and no increment, so these sections pass the signal on unchanged and serve
        // only to make the cascade long enough for two groups.
        for (int k = 1; k < 4; ++k)
            sec[k].value = { 0, 0, 1, 0, 0 };
        std::vector<kxvl_sos_state> st (4);
        // One full block of 128 samples and the first sample of the next, so the last output is
        // the first one after the restart. With ones as input, each output of the gain section is
        // the coefficient itself.
        std::vector<float> x (129, 1.0f);
        float* p = x.data();
        const kxvl_sos_filter f { sec.data(), st.data(), nullptr, 4, 4 };
        b.ops->sos_cascade (&f, &p, 1, x.size(), 1);
        EXPECT_EQ (st[0].y1, restart);
        EXPECT_EQ (st[0].y2, seq);

        // Section-wise: one run over the call, no restart.
        std::vector<kxvl_sos_state> st2 (4);
        std::vector<double> dx (129, 1.0);
        double* dp = dx.data();
        const kxvl_sos_filter g { sec.data(), st2.data(), nullptr, 4, 4 };
        b.ops->sos_cascade_sectionwise (&g, &dp, 1, dx.size(), 1);
        // Without a restart the coefficient at sample 128 has had 128 increments added one by one,
        // which differs from the restarted value in its last bits.
        EXPECT_EQ (st2[0].y1, seq128);
    }
}

// Reduced sections run as two real sections and leave w1_im, w2_im at +0.0; general ones carry
// the imaginary history on (here w2_im takes the old w1_im = 0.5).
TEST (IirFilters, ExtendedSectionsAreClassifiedReducedOrGeneral)
{
    struct Case
    {
        const char* what;
        void (*edit) (kxvl_xsos_section&);
        // Two expectations, because a static call does not use the increments: a section whose
        // only imaginary part is in an increment is reduced when static and general when ramped.
        bool reducedStatic, reducedRamped;
    };
    // Each edit starts from a section whose imaginary parts are zero. NaN compares unequal to zero
    // and so counts as general, and p2 is real and has no say in the matter.
    const Case cases[] = {
        { "imaginary parts +0.0", [] (kxvl_xsos_section&) {}, true, true },
        { "imaginary parts -0.0",
          [] (kxvl_xsos_section& s) {
              // Negative zero compares equal to zero, so these must still count as reduced. A test
              // on the raw bits would get this wrong.
              s.value.a1_im = s.value.a2_im = s.value.b1_im = s.value.b2_im = s.value.q1_im = s.value.q2_im = -0.0;
              s.increment.q1_im = -0.0;
          },
          true, true },
        { "NaN in q2_im", [] (kxvl_xsos_section& s) { s.value.q2_im = NAN; }, false, false },
        { "a1_im non-zero", [] (kxvl_xsos_section& s) { s.value.a1_im = 1e-3; }, false, false },
        { "increment of b1_im non-zero", [] (kxvl_xsos_section& s) { s.increment.b1_im = 1e-6; }, true, false },
        { "p2 does not count", [] (kxvl_xsos_section& s) { s.value.p2 = 0.3; s.increment.p2 = 1e-6; }, true, true },
    };
    for (const auto& b : buildsUnderTest())
        for (const Case& c : cases)
            for (bool ramped : { false, true })
            {
                SCOPED_TRACE (b.name + " " + c.what + (ramped ? " ramped" : " static"));
                // The same seed each time, so the cases differ only by their edit.
                Rng r (29);
                kxvl_xsos_section s = randomXsos (r, false);
                c.edit (s);
                kxvl_xsos_state st {};
                // Non-zero imaginary histories on entry, so that finding zeros afterwards proves
                // the reduced path cleared them.
                st.w1_im = 0.5, st.w2_im = 0.25;
                float x[3] = { 0.5f, -0.25f, 0.125f };
                float* p = x;
                const kxvl_sos_filter f { &s, &st, nullptr, 1, 1 };
                b.ops->xsos_cascade (&f, &p, 1, 3, ramped ? 256 : 0);
                const bool reduced = ramped ? c.reducedRamped : c.reducedStatic;
                if (reduced)
                {
                    EXPECT_EQ (st.w1_im, 0.0);
                    EXPECT_EQ (st.w2_im, 0.0);
                    // The comparisons above also accept -0.0, so the sign has to be checked
                    // separately.
                    EXPECT_FALSE (std::signbit (st.w1_im) || std::signbit (st.w2_im));
                }
                else
                    EXPECT_NE (st.w2_im, 0.0);
            }
}

// With no channels the kernels must return without reading the null pointer arrays or changing a
// state. The sample count stays at 64, so an early exit for empty blocks cannot hide a mistake.
TEST (IirFilters, NothingIsTouchedWithoutChannels)
{
    Rng r (31);
    const Config c { 4, 2, 64, false, false };
    const auto rec = sosRecords (r, c, false);
    const auto xrec = xsosRecords (r, c, false);
    for (const auto& b : buildsUnderTest())
    {
        auto st = rec.states;
        auto xst = xrec.states;
        const kxvl_sos_filter f = rec.filter (st), xf = xrec.filter (xst);
        b.ops->sos_cascade (&f, nullptr, 0, 64, 1);
        b.ops->sos_cascade_sectionwise (&f, nullptr, 0, 64, 0);
        b.ops->sos_bank_add_f32 (&f, nullptr, nullptr, 0, 64, 1);
        b.ops->sos_bank_add_f64 (&f, nullptr, nullptr, 0, 64, 0);
        b.ops->xsos_cascade (&xf, nullptr, 0, 64, 1);
        b.ops->xsos_cascade_sectionwise (&xf, nullptr, 0, 64, 0);
        EXPECT_TRUE (sameBits (st, rec.states)) << b.name;
        EXPECT_TRUE (sameBits (xst, xrec.states)) << b.name;
    }
}

// Filters never read or write past a channel's last sample: every channel ends at a guard page.
TEST (IirFilters, NoAccessPastTheLastSample)
{
    for (const auto& b : buildsUnderTest())
        for (size_t ns : { 1, 127, 129 })
            for (bool ramped : { false, true })
            {
                SCOPED_TRACE (b.name + " ns " + std::to_string (ns));
                Rng r (79);
                const Config c { 5, 3, ns, ramped, true };
                const auto rec = sosRecords (r, c, true);
                const auto xrec = xsosRecords (r, c, true);
                // Held through pointers so that the guarded buffers stay in place while the
                // vectors grow.
                std::vector<std::unique_ptr<testutil::GuardedFloats>> ch, out;
                std::vector<float*> chp, outp;
                for (int k = 0; k < 3; ++k)
                {
                    ch.push_back (std::make_unique<testutil::GuardedFloats> (ns));
                    out.push_back (std::make_unique<testutil::GuardedFloats> (ns));
                    std::fill (ch.back()->data(), ch.back()->data() + ns, 0.5f);
                    std::fill (out.back()->data(), out.back()->data() + ns, 0.0f);
                    chp.push_back (ch.back()->data());
                    outp.push_back (out.back()->data());
                }
                // The bank reads the same buffers the cascades later filter in place, so it has to
                // run first to see the constant input.
                std::vector<const float*> inp (chp.begin(), chp.end());
                auto st = rec.states;
                auto xst = xrec.states;
                const kxvl_sos_filter f = rec.filter (st), xf = xrec.filter (xst);
                b.ops->sos_bank_add_f32 (&f, inp.data(), outp.data(), 3, ns, ramped);
                b.ops->sos_cascade (&f, chp.data(), 3, ns, ramped);
                b.ops->xsos_cascade (&xf, chp.data(), 3, ns, ramped);
                // There is no value to compare: an access beyond the end hits the guard page and
                // stops the process.
                SUCCEED();
            }
}

TEST (IirFilters, FiltersAllocateNothing)
{
    Rng r (37);
    const Config c { 7, 3, 300, true, true };
    const auto rec = sosRecords (r, c, true);
    const auto xrec = xsosRecords (r, c, true);
    auto sig = signals (r, c);
    auto chp = pointers (sig);
    auto st = rec.states;
    auto xst = xrec.states;
    const kxvl_sos_filter f = rec.filter (st), xf = xrec.filter (xst);
    // Counting starts only after the records, signals and pointer arrays exist, since building
    // those does allocate.
    testutil::ScopedAllocationCounter counter;
    // Goes through the public entry points, so an allocation in the dispatch would be counted too.
    // One call is ramped and the other static.
    kxvl_sos_cascade (&f, chp.data(), 3, 300, 1);
    kxvl_xsos_cascade (&xf, chp.data(), 3, 300, 0);
    EXPECT_EQ (counter.allocations(), 0);
}

// The public entry points reach the selected build's table.
TEST (IirFilters, EntryPointsDispatchToTheSelectedBuild)
{
    Rng r (41);
    const Config c { 5, 2, 200, true, false };
    const auto rec = sosRecords (r, c, false);
    const auto sig = signals (r, c);
    // Looks up the table of the build chosen for this process. Running the same data through it
    // directly must give the same bits as the entry point.
    const kxvl_sos_ops* ops = (const kxvl_sos_ops*) kx_resolve_module (&kxvl_sos_module);
    auto a = sig, e = sig;
    auto ap = pointers (a), ep = pointers (e);
    auto st = rec.states, st2 = rec.states;
    const kxvl_sos_filter f = rec.filter (st), g = rec.filter (st2);
    kxvl_sos_cascade (&f, ap.data(), 2, 200, 1);
    ops->sos_cascade (&g, ep.data(), 2, 200, 1);
    EXPECT_TRUE (sameBits (a[0], e[0]) && sameBits (a[1], e[1])) << kxvl_isa_name();
}

TEST (IirFilters, TablesCarryTheirBuildNames)
{
    const char* names[] = { "sse2", "avx2", "avx512" };
    const void* tables[] = { kxvl_sos_ops_get_sse2(), kxvl_sos_ops_get_avx2(), kxvl_sos_ops_get_avx512() };
    for (int i = 0; i < 3; ++i)
    {
        const kxvl_sos_ops* t = (const kxvl_sos_ops*) tables[i];
        EXPECT_EQ (t->header.abi, 8u);
        EXPECT_STREQ (t->header.isa_name, names[i]);
        // Reads the table as an array of function pointers starting at sos_cascade. This relies on
        // the eleven entries lying next to each other, so the loop's limit has to follow any
        // change to the table.
        void (*const* slots)() = reinterpret_cast<void (*const*)()> (&t->sos_cascade);
        for (int s = 0; s < 11; ++s)
            EXPECT_NE (slots[s], nullptr) << names[i] << " slot " << s;
    }
}

// An order list must not name one record twice; debug builds stop there.
TEST (IirFilters, DuplicateOrderEntriesAreCaughtInDebugBuilds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of release builds";
#else
    std::vector<kxvl_sos_section> sec (2);
    std::vector<kxvl_sos_state> st (2);
    // Both entries are valid indices for two records, so the repetition is the only thing wrong
    // with this list.
    const uint16_t order[] = { 1, 1 };
    float x[4] = {};
    float* p = x;
    const kxvl_sos_filter f { sec.data(), st.data(), order, 2, 2 };
    // The call runs in a child process, so the assertion that stops it does not end the test run.
    EXPECT_DEATH (kxvl_sos_cascade (&f, &p, 1, 4, 0), "");
#endif
}
} // namespace
