/*
 * Runs a cascade of second-order sections, mostly on noise, and compares it with a
 * double-precision chain that computes each section at each sample. setTargets or setSections
 * starts a 32-sample ramp from the current coefficients, process or processMono works in place and
 * advances it, and finishRamp jumps to its end. Sections that have settled on the identity are
 * skipped, and several tests check that they return with the right history. The suite runs once
 * with the reference kernel and once with the KXVL one, on noise from fixed seeds.
 */
#include "tests/common/TestUtil.h"
#include "lumiro/dsp/SectionCascade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace kesh;

namespace
{
// The section engine is live when a gain-2 section doubles the signal.
bool sectionEngineIsLive()
{
    // Only b0 = 2 is non-zero, so the output is exactly twice the input with no history involved,
    // and the float comparison can be exact.
    kxvl_sos_section s { { 0.0, 0.0, 2.0, 0.0, 0.0 }, {} };
    kxvl_sos_state st {};
    float x[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    float* ch = x;
    const kxvl_sos_filter f { &s, &st, nullptr, 1, 1 };
    kxvl_sos_cascade (&f, &ch, 1, 4, 0);
    return x[0] == 2.0f;
}

struct KernelCase
{
    // Also used as the suffix of the generated test names, so it must be unique and contain only
    // letters, digits or underscores.
    const char* name;
    SosCascadeKernel kernel;
};

void PrintTo (const KernelCase& k, std::ostream* os)
{
    *os << k.name;
}

const KernelCase kernels[] = { { "reference", &referenceSosCascade }, { "kxvl", &kxvl_sos_cascade } };

kxvl_sos_coeffs stableSection (std::mt19937& rng)
{
    std::uniform_real_distribution<double> r (0.2, 0.95), a (0.0, M_PI), g (-1.5, 1.5);
    // pr and pa are radius and angle of a conjugate pole pair, so a1 = -2*pr*cos(pa) and a2 =
    // pr^2. With pr at most 0.95, a2 stays within 0.9025 and the section is stable. Radius 0.9 at
    // a right angle gives a1 = 0 and a2 = 0.81.
    const double pr = r (rng), pa = a (rng), zr = r (rng), za = a (rng);
    return { -2.0 * pr * std::cos (pa), pr * pr, g (rng), -2.0 * zr * std::cos (za) * 0.7, zr * zr * 0.5 };
}

// Direct double-precision chain: coefficients of section k at sample j given by coeffAt.
template <typename CoeffAt>
std::vector<double> referenceChain (const std::vector<float>& in, int sections, CoeffAt coeffAt)
{
    // Each section keeps its last two inputs and outputs instead of a combined state. These are
    // plain signal values that do not depend on the coefficients, so the coefficients may change
    // at any sample without converting the history.
    std::vector<double> x1 (sections), x2 (sections), y1 (sections), y2 (sections), out (in.size());
    for (size_t j = 0; j < in.size(); ++j)
    {
        double v = in[j];
        for (int k = 0; k < sections; ++k)
        {
            const kxvl_sos_coeffs c = coeffAt (k, (int) j);
            const double y = c.b0 * v + c.b1 * x1[k] + c.b2 * x2[k] - c.a1 * y1[k] - c.a2 * y2[k];
            x2[k] = x1[k];
            x1[k] = v;
            y2[k] = y1[k];
            y1[k] = y;
            v = y;
        }
        out[j] = v;
    }
    return out;
}

kxvl_sos_coeffs lerp (const kxvl_sos_coeffs& a, const kxvl_sos_coeffs& b, double t)
{
    return { a.a1 + t * (b.a1 - a.a1), a.a2 + t * (b.a2 - a.a2), a.b0 + t * (b.b0 - a.b0),
             a.b1 + t * (b.b1 - a.b1), a.b2 + t * (b.b2 - a.b2) };
}

class DspSectionCascade : public ::testing::TestWithParam<KernelCase>
{
protected:
    void SetUp() override
    {
        // A section engine that leaves the signal as it is fails here instead of passing by
        // skipping: every case of its kernel would otherwise compare nothing.
        if (GetParam().kernel == &kxvl_sos_cascade)
            ASSERT_TRUE (sectionEngineIsLive()) << "KXVL's section engine does not double a gain-2 section";
    }

    // Each test calls this on its cascade; otherwise both parameter runs would use whatever kernel
    // the cascade starts with and test the same code twice.
    template <int N, int C>
    void useKernel (SectionCascade<N, C>& c) const
    {
        c.setKernel (GetParam().kernel);
    }
};
} // namespace

TEST_P (DspSectionCascade, EqualsADoublePrecisionChainOnBothChannels)
{
    std::mt19937 rng (7);
    SectionCascade<8> cascade;
    useKernel (cascade);
    kxvl_sos_coeffs t[5];
    for (auto& s : t)
        s = stableSection (rng);
    cascade.setTargets (t, 5);
    // Without this the first 32 samples would run on ramped coefficients, while the chain below
    // uses the final ones from sample 0.
    cascade.finishRamp();

    auto left = testutil::whiteNoise (3000, 1), right = testutil::whiteNoise (3000, 2);
    const auto expectL = referenceChain (left, 5, [&] (int k, int) { return t[k]; });
    const auto expectR = referenceChain (right, 5, [&] (int k, int) { return t[k]; });
    for (int pos = 0; pos < 3000; pos += 300)
    {
        float* ch[2] = { left.data() + pos, right.data() + pos };
        cascade.process (ch, 300, 2);
    }
    std::vector<double> gotL (left.begin(), left.end()), gotR (right.begin(), right.end());
    EXPECT_LT (testutil::relativeRms (gotL.data(), expectL.data(), 3000), 1e-6);
    EXPECT_LT (testutil::relativeRms (gotR.data(), expectR.data(), 3000), 1e-6);
}

TEST_P (DspSectionCascade, RampLastsThirtyTwoSamplesHoweverTheBlockIsSplit)
{
    std::mt19937 rng (11);
    kxvl_sos_coeffs from[3], to[3];
    for (int k = 0; k < 3; ++k)
    {
        from[k] = stableSection (rng);
        to[k] = stableSection (rng);
    }
    const int start = 100, total = 1200;
    const auto input = testutil::whiteNoise (total, 3);
    const auto expected = referenceChain (input, 3, [&] (int k, int j) {
        if (j < start)
            return from[k];
        const int i = j - start;
        // The first ramp sample still uses the old coefficients (i = 0), i = 16 is halfway and i =
        // 32 is the first on the target.
        return i < 32 ? lerp (from[k], to[k], i / 32.0) : to[k];
    });

    for (const int split : { 1, 7, 32, 512 })
    {
        SectionCascade<4, 1> cascade;
        useKernel (cascade);
        cascade.setTargets (from, 3);
        cascade.finishRamp();
        auto x = input;
        cascade.processMono (x.data(), start);
        cascade.setTargets (to, 3);
        int rampSeen = 0;
        for (int pos = start; pos < total; pos += split)
        {
            const int n = std::min (split, total - pos);
            if (cascade.getRampRemaining() > 0)
                rampSeen += n;
            cascade.processMono (x.data() + pos, n);
        }
        EXPECT_EQ (cascade.getRampRemaining(), 0);
        // rampSeen adds up the blocks that began with ramp left. A block of 32 or more covers the
        // ramp alone; smaller ones round 32 up to whole blocks: split 7 gives 32 % 7 = 4, so 32 +
        // 3 = 35, five blocks.
        EXPECT_EQ (rampSeen, split >= 32 ? split : 32 + (split - 32 % split) % split) << split;
        std::vector<double> got (x.begin(), x.end());
        EXPECT_LT (testutil::relativeRms (got.data(), expected.data(), (size_t) total), 1e-6) << "split " << split;
        // Exact equality: the ramp must end on the target itself, not on a sum of rounded
        // increments.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (cascade.getCoefficients (k).a1, to[k].a1);
    }
}

TEST_P (DspSectionCascade, NewTargetsDuringARampStartFromThePartlyRampedValues)
{
    const kxvl_sos_coeffs a { -1.0, 0.3, 0.8, 0.1, 0.0 }, b { 0.2, 0.1, 1.2, -0.3, 0.05 },
        c { -0.5, 0.5, 0.4, 0.2, 0.1 };
    SectionCascade<2, 1> cascade;
    useKernel (cascade);
    cascade.setTargets (&a, 1);
    cascade.finishRamp();
    std::vector<float> x (64, 0.0f);
    cascade.setTargets (&b, 1);
    cascade.processMono (x.data(), 10);
    // After 10 samples b0 is 0.8 + 0.4 * 10/32 = 0.925. The next target restarts the full 32
    // samples from there, so 16 more bring it to 0.925 + 0.5 * (0.4 - 0.925) = 0.6625.
    const kxvl_sos_coeffs mid = lerp (a, b, 10.0 / 32.0);
    EXPECT_NEAR (cascade.getCoefficients (0).b0, mid.b0, 1e-15);
    cascade.setTargets (&c, 1);
    EXPECT_EQ (cascade.getRampRemaining(), 32);
    cascade.processMono (x.data(), 16);
    EXPECT_NEAR (cascade.getCoefficients (0).b0, lerp (mid, c, 0.5).b0, 1e-15);
}

TEST_P (DspSectionCascade, SettledIdentitySectionsAreSkippedAndComeBackWithoutAStep)
{
    const kxvl_sos_coeffs lowPass { -1.6, 0.68, 0.02, 0.04, 0.02 };
    const kxvl_sos_coeffs shelf { -0.9, 0.2, 1.1, -0.85, 0.18 };
    const kxvl_sos_coeffs identity { 0.0, 0.0, 1.0, 0.0, 0.0 };

    SectionCascade<2> cascade;
    useKernel (cascade);
    const kxvl_sos_coeffs both[2] = { lowPass, shelf };
    cascade.setTargets (both, 2);

    const int total = 20000, block = 50;
    const auto input = testutil::whiteNoise (total, 5);
    auto left = input, right = input;
    // the schedule: sections as set at sample 0, 4000 (both identity), 12000 (both back)
    const kxvl_sos_coeffs idPair[2] = { identity, identity };
    // These flags prove that skipping happened; otherwise the exact comparison inside the loop
    // could pass by never being reached.
    bool sawAllSkipped = false, sawSkipWithRun = false;
    for (int pos = 0; pos < total; pos += block)
    {
        if (pos == 4000)
            cascade.setTargets (idPair, 2);
        if (pos == 12000)
            cascade.setTargets (both, 2);
        float* ch[2] = { left.data() + pos, right.data() + pos };
        std::vector<float> before (left.begin() + pos, left.begin() + pos + block);
        const bool allSkippedBefore = cascade.getActiveCount() == 0 && pos < 12000 && pos > 4000;
        cascade.process (ch, block, 2);
        if (allSkippedBefore)
        {
            sawAllSkipped = true;
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (left[pos + i], before[i]); // passes unchanged
        }
        sawSkipWithRun |= cascade.getStatus (0) == SectionCascade<2>::identitySkipped;
    }
    EXPECT_TRUE (sawAllSkipped);
    EXPECT_TRUE (sawSkipWithRun);
    EXPECT_EQ (cascade.getActiveCount(), 2);

    // The same schedule without skipping: a chain that runs every section all the time.
    auto coeffAt = [&] (int k, int j) {
        // No finishRamp is called, so the cascade starts with a ramp from the identity, and the
        // chain has to model that one as well as the two at 4000 and 12000.
        const kxvl_sos_coeffs& on = k == 0 ? lowPass : shelf;
        if (j < 32)
            return lerp (identity, on, j / 32.0);
        if (j < 4000)
            return on;
        if (j < 4032)
            return lerp (on, identity, (j - 4000) / 32.0);
        if (j < 12000)
            return identity;
        if (j < 12032)
            return lerp (identity, on, (j - 12000) / 32.0);
        return on;
    };
    const auto expected = referenceChain (input, 2, coeffAt);
    std::vector<double> got (left.begin(), left.end());
    EXPECT_LT (testutil::relativeRms (got.data() + 12000, expected.data() + 12000, total - 12000), 1e-5);
    double worst = 0.0;
    // A short step would drown in an average over 8000 samples, so the first 200 after the return
    // are checked one by one.
    for (int j = 12000; j < 12200; ++j)
        worst = std::max (worst, std::abs (got[j] - expected[j]));
    EXPECT_LT (worst, 1e-5); // no step when the sections come back
    EXPECT_EQ (left, right);
}

// An identity section outputs its input, so its missing history equals the signal at its place,
// which a running neighbour holds too: the previous section's outputs or the next one's inputs.
// With that history the result matches a chain that never stopped.
TEST_P (DspSectionCascade, OneIdentitySectionIsRestoredFromItsNeighbour)
{
    const kxvl_sos_coeffs a { -1.2, 0.5, 0.3, 0.2, 0.1 }, b { -0.4, 0.3, 0.9, 0.1, 0.0 };
    const kxvl_sos_coeffs identity { 0.0, 0.0, 1.0, 0.0, 0.0 };
    SectionCascade<3, 1> cascade;
    useKernel (cascade);
    const kxvl_sos_coeffs on[3] = { a, b, a };
    const kxvl_sos_coeffs middleOff[3] = { a, identity, a };
    cascade.setTargets (on, 3);
    const int total = 16000;
    const auto input = testutil::whiteNoise (total, 9);
    auto x = input;
    for (int pos = 0; pos < total; pos += 100)
    {
        if (pos == 2000)
            cascade.setTargets (middleOff, 3);
        if (pos == 9000)
        {
            EXPECT_EQ (cascade.getStatus (1), (SectionCascade<3, 1>::identitySkipped));
            EXPECT_EQ (cascade.getActiveCount(), 2);
            cascade.setTargets (on, 3);
        }
        cascade.processMono (x.data() + pos, 100);
    }
    const auto expected = referenceChain (input, 3, [&] (int k, int j) {
        if (k != 1)
            return j < 32 ? lerp (identity, a, j / 32.0) : a;
        if (j < 32)
            return lerp (identity, b, j / 32.0);
        if (j < 2000)
            return b;
        if (j < 2032)
            return lerp (b, identity, (j - 2000) / 32.0);
        if (j < 9000)
            return identity;
        return j < 9032 ? lerp (identity, b, (j - 9000) / 32.0) : b;
    });
    std::vector<double> got (x.begin(), x.end());
    EXPECT_LT (testutil::relativeRms (got.data(), expected.data(), total), 1e-5);
}

TEST_P (DspSectionCascade, ASectionThatJoinsAgainStartsFromTheSignal)
{
    const kxvl_sos_coeffs a { -1.2, 0.5, 0.3, 0.2, 0.1 }, b { -0.4, 0.3, 0.9, 0.1, 0.0 };
    const kxvl_sos_coeffs identity { 0.0, 0.0, 1.0, 0.0, 0.0 };
    const kxvl_sos_coeffs both[2] = { a, b };
    SectionCascade<2, 1> cascade;
    useKernel (cascade);
    const int total = 6000;
    const auto input = testutil::whiteNoise (total, 13);
    auto x = input;
    for (int pos = 0; pos < total; pos += 100)
    {
        if (pos == 0 || pos == 3000)
            cascade.setTargets (both, 2);
        if (pos == 1500)
            cascade.setTargets (both, 1); // the second section leaves
        cascade.processMono (x.data() + pos, 100);
    }
    const auto expected = referenceChain (input, 2, [&] (int k, int j) {
        const kxvl_sos_coeffs& on = k == 0 ? a : b;
        if (j < 32)
            return lerp (identity, on, j / 32.0);
        if (k == 0 || j < 1500)
            return on;
        // The chain drops the section at once. How the cascade lets it go need not match, since
        // the comparison starts at 3000 and the second section cannot feed back into the first.
        if (j < 3000)
            return identity;
        return j < 3032 ? lerp (identity, b, (j - 3000) / 32.0) : b;
    });
    std::vector<double> got (x.begin(), x.end());
    EXPECT_LT (testutil::relativeRms (got.data() + 3000, expected.data() + 3000, total - 3000), 1e-5);
}

TEST_P (DspSectionCascade, LastInputsRestoreASectionWhenNothingElseRuns)
{
    const kxvl_sos_coeffs identity { 0.0, 0.0, 1.0, 0.0, 0.0 };
    // DC gain is (0.025 + 0.05 + 0.025) / (1 - 1.5 + 0.6) = 0.1 / 0.1 = 1, so a slowly rising
    // input keeps its level.
    const kxvl_sos_coeffs lp { -1.5, 0.6, 0.025, 0.05, 0.025 };
    SectionCascade<1> cascade;
    useKernel (cascade);
    cascade.setTargets (&identity, 1);
    std::vector<float> x (3000, 0.5f);
    for (int i = 0; i < 3000; ++i)
        x[i] = 0.5f + 0.001f * (float) i;
    cascade.processMono (x.data(), 1000); // identity settles and is skipped
    EXPECT_EQ (cascade.getActiveCount(), 0);
    // With the only section skipped no neighbour holds the history, so the cascade must remember
    // its last two inputs itself. Blocks of one sample make x2 come from an earlier call than x1.
    cascade.processMono (x.data() + 1000, 1);
    cascade.processMono (x.data() + 1001, 1);
    cascade.setTargets (&lp, 1);
    // setTargets fills the history at once, before another sample is processed; y1 equals x1
    // because the identity passed the input through.
    EXPECT_EQ (cascade.getState (0, 0).x1, (double) x[1001]);
    EXPECT_EQ (cascade.getState (0, 0).x2, (double) x[1000]);
    EXPECT_EQ (cascade.getState (0, 0).y1, (double) x[1001]);
    cascade.processMono (x.data() + 1002, 1);
    // a unity-gain low-pass on a slow ramp starting from a consistent state: no jump
    EXPECT_NEAR (x[1002], 0.5f + 0.001f * 1002.0f, 0.01f);
}

TEST_P (DspSectionCascade, OversizedListsAndStaticProcessingAllocateNothing)
{
    SectionCascade<2> cascade;
    useKernel (cascade);
    PoleZeroList<4> list;
    list.count = 3;
    for (int i = 0; i < 3; ++i)
        list.sections[i] = { RootPair::real (0.5, 0.2), RootPair::real (-1.0, 0.0), 0.3 };
    // Three sections exceed the capacity of two: the whole list is refused rather than cut, so
    // count and ramp stay at 0.
    cascade.setSections (list, 3);
    EXPECT_EQ (cascade.getSectionCount(), 0);
    EXPECT_EQ (cascade.getRampRemaining(), 0);

    cascade.setSections (list, 2);
    EXPECT_EQ (cascade.getSectionCount(), 2);
    // Poles 0.5 and 0.2 give a1 = -(0.5 + 0.2) = -0.7; zeros -1 and 0 with gain 0.3 give 0.3 *
    // (z^2 + z), so b1 = 0.3.
    EXPECT_NEAR (cascade.getTarget (0).a1, -0.7, 1e-15);
    EXPECT_NEAR (cascade.getTarget (0).b1, 0.3, 1e-15);

    std::vector<float> l (512, 0.1f), r (512, -0.1f);
    float* ch[2] = { l.data(), r.data() };
    testutil::ScopedAllocationCounter counter;
    for (int i = 0; i < 20; ++i)
    {
        cascade.setSections (list, 2);
        cascade.process (ch, 512, 2);
    }
    EXPECT_EQ (counter.allocations(), 0);
}

INSTANTIATE_TEST_SUITE_P (Kernels, DspSectionCascade, ::testing::ValuesIn (kernels),
                          [] (const auto& info) { return std::string (info.param.name); });
