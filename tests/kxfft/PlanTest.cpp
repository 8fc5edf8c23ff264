// The plan record and the baseline radix plan, seen from inside: what each planner installs,
// the pass tables and twiddle tables the builder makes, moves and clears, and the unrolled
// kernels against the radix entries on the same plan.
#include "KxfftTestUtil.h"
#include "kxfft/src/kxfft_avx2_large.h"
#include "kxfft/src/kxfft_avx512_large.h"
#include "kxfft/src/kxfft_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

using namespace kxfft_test;

namespace
{
// A plan record built on the stack (as the create slots do), cleared when it goes.
struct StackPlan
{
    // The record and its tables belong to this object alone. A copy would share the table
    // pointers, and both destructors would then clear them, so pass it by reference.
    kxfft_real_plan plan;
    // What the builder returned, 0 for success. The constructor only stores it, so a test that
    // depends on a finished plan asserts it first.
    int status;
    // The baseline planner is the default; another builder with the same signature can be passed
    // as the third argument. The builder writes straight into the member, with no zeroing
    // beforehand.
    StackPlan (int n, int p, int (*init) (kxfft_real_plan*, int, int) = kxfft_sse2_real_plan_init)
    {
        status = init (&plan, n, p);
    }
    ~StackPlan() { kxfft_real_plan_clear (&plan); }
};

// Reads the first count entries in pass order and leaves out the zero entry that follows the last
// pass, so a table for 128 points built as 8, 4, 4 gives exactly those three numbers.
std::vector<int> radices (const kxfft_pass_table& t)
{
    std::vector<int> r;
    for (int64_t j = 0; j < t.count; ++j)
        r.push_back (t.entries[j].radix);
    return r;
}

} // namespace

// Kind and entry points are checked separately because they don't move together: from 32 to 512
// points without padding the kind is already the radix one, yet the entries are the unrolled
// kernels. The general radix entries take over at 1024 points, or at smaller sizes as soon as p is
// above 1, as the rows for 64 with p = 2 and 512 with p = 16 show.
TEST (KxfftPlan, BaselinePlannerInstallsKernelsBySizeAndPadding)
{
    struct Case
    {
        int n, p;
        uint32_t kind;
        kxfft_real_forward_fn forward;
        kxfft_real_inverse_fn inverse;
    };
    const Case cases[] = {
        { 16, 1, KXFFT_KIND_FIXED, kxfft_sse2_real16_forward, kxfft_sse2_real16_inverse },
        { 32, 1, KXFFT_KIND_RADIX, kxfft_sse2_real32_forward, kxfft_sse2_real32_inverse },
        { 64, 1, KXFFT_KIND_RADIX, kxfft_sse2_real64_forward, kxfft_sse2_real64_inverse },
        { 128, 1, KXFFT_KIND_RADIX, kxfft_sse2_real128_forward, kxfft_sse2_real128_inverse },
        { 256, 1, KXFFT_KIND_RADIX, kxfft_sse2_real256_forward, kxfft_sse2_real256_inverse },
        { 512, 1, KXFFT_KIND_RADIX, kxfft_sse2_real512_forward, kxfft_sse2_real512_inverse },
        { 1024, 1, KXFFT_KIND_RADIX, kxfft_sse2_radix_forward, kxfft_sse2_radix_inverse },
        { 64, 2, KXFFT_KIND_RADIX, kxfft_sse2_radix_forward, kxfft_sse2_radix_inverse },
        { 512, 16, KXFFT_KIND_RADIX, kxfft_sse2_radix_forward, kxfft_sse2_radix_inverse },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE ("n = " + std::to_string (c.n) + ", p = " + std::to_string (c.p));
        StackPlan s (c.n, c.p);
        // A fatal check, since the expectations below read fields that a failed builder need not
        // have filled.
        ASSERT_EQ (s.status, 0);
        EXPECT_EQ (s.plan.kind, c.kind);
        EXPECT_EQ (s.plan.forward, c.forward);
        EXPECT_EQ (s.plan.inverse, c.inverse);
        EXPECT_EQ (s.plan.property, 16u);
        EXPECT_EQ (s.plan.batch, c.p);
        // the radix plan is built for every size from 32 (the unrolled kernels use it)
        EXPECT_EQ (s.plan.radix.scratch.data != nullptr, c.n >= 32);
        // The baseline planner leaves the large plan without tables at these sizes, whichever
        // entries it installs.
        EXPECT_EQ (s.plan.large_b.pass.tables[0].data, nullptr);
    }
}

// With the plain spec an odd power of two starts with one radix-8 pass and the rest is radix 4, so
// 128 is 8 * 4 * 4, while an even power is radix 4 throughout, so 64 is 4 * 4 * 4. With a leading
// 16 the radix-4 passes follow, and a leftover factor of 2 goes last: 128 is 16 * 4 * 2.
TEST (KxfftPlan, PassTablesFollowTheFactorisationRules)
{
    const kxfft_radix_spec plain = { 8, 4, 0, 0 }, lead16 = { 8, 4, 16, 0 };
    struct Case
    {
        int m;
        const kxfft_radix_spec* spec;
        std::vector<int> want;
    };
    const Case cases[] = {
        { 8, &plain, { 8 } },
        { 16, &plain, { 4, 4 } },
        { 32, &plain, { 8, 4 } },
        { 64, &plain, { 4, 4, 4 } },
        { 128, &plain, { 8, 4, 4 } },
        { 256, &plain, { 4, 4, 4, 4 } },
        { 2048, &plain, { 8, 4, 4, 4, 4 } },
        { 64, &lead16, { 16, 4 } },
        { 128, &lead16, { 16, 4, 2 } },
        { 256, &lead16, { 16, 4, 4 } },
        { 512, &lead16, { 16, 4, 4, 2 } },
    };
    for (const Case& c : cases)
    {
        kxfft_pass_table t;
        kxfft_pass_table_init (&t, c.m, c.spec);
        EXPECT_EQ (radices (t), c.want) << "m = " << c.m;
        // invariants: P_j R_j L_j = m, the last pass has one group, unused entries are zero
        int64_t product = 1;
        for (int64_t j = 0; j < t.count; ++j)
        {
            // The running product of the radices up to and including pass j. For 128 = 8 * 4 * 4
            // it goes 8, 32, 128, so remaining must be 16, 4, 1.
            product *= t.entries[j].radix;
            EXPECT_EQ ((int64_t) t.entries[j].remaining * product, c.m);
            // From the second pass on, this makes the stride the product of the earlier radices:
            // for 8, 4, 4 the strides are 8 and 32, since 8 * 4 * 4 = 32 * 4 * 1 = 128. The first
            // pass is left out, so its stride is not tied to this relation here.
            if (j >= 1)
                EXPECT_EQ ((int64_t) t.entries[j].stride * t.entries[j].radix * t.entries[j].remaining, c.m);
        }
        EXPECT_EQ (t.entries[t.count - 1].remaining, 1);
        // The entry after the last pass has radix 0. The table is declared without an initialiser,
        // so that zero has to be written by the builder.
        EXPECT_EQ (t.entries[t.count].radix, 0);
    }
    // the other rules of the factorisation (radix-8 bulk, a first radix of 16, radix 2 last)
    const kxfft_radix_spec r8 = { 8, 8, 0, 0 }, l16 = { 16, 8, 0, 0 }, l16r4 = { 16, 4, 0, 0 }, r2 = { 8, 4, 0, 1 };
    // One table is reused for all the specs below, so each call must replace the whole result of
    // the one before, also when the new factorisation is shorter, as when 16, 8 follows 8, 8, 4,
    // 4.
    kxfft_pass_table t;
    kxfft_pass_table_init (&t, 512, &r8);
    EXPECT_EQ (radices (t), (std::vector<int> { 8, 8, 8 }));
    // After two radix-8 passes 16 points are left, which are split as 4 * 4 and not as 8 * 2.
    kxfft_pass_table_init (&t, 1024, &r8);
    EXPECT_EQ (radices (t), (std::vector<int> { 8, 8, 4, 4 }));
    kxfft_pass_table_init (&t, 128, &l16);
    EXPECT_EQ (radices (t), (std::vector<int> { 16, 8 }));
    kxfft_pass_table_init (&t, 256, &l16r4);
    EXPECT_EQ (radices (t), (std::vector<int> { 16, 4, 4 }));
    // After the first 16 only a factor of 2 remains, too small for a radix-4 pass, so a radix-2
    // pass closes the table.
    kxfft_pass_table_init (&t, 32, &l16r4);
    EXPECT_EQ (radices (t), (std::vector<int> { 16, 2 }));
    // The last field of the spec changes how an odd power of two is handled: 128 becomes 4 * 4 * 4
    // * 2 here, where the same spec with 0 in that field gives 8 * 4 * 4.
    kxfft_pass_table_init (&t, 128, &r2);
    EXPECT_EQ (radices (t), (std::vector<int> { 4, 4, 4, 2 }));
}

// In these plans the radices multiply to n / 4: 8 for 32 points, 16 for 64, 64 for 256 and 128 for
// 512. The number of passes that follows from this decides which twiddle tables have entries.
TEST (KxfftPlan, RadixPlanTablesBySize)
{
    {
        StackPlan s (32, 1);
        const kxfft_radix_plan& r = s.plan.radix;
        EXPECT_EQ (radices (r.fwd_table), (std::vector<int> { 8 }));
        EXPECT_EQ (r.fwd_table.entries[0].remaining, 1);
        // A single pass needs no twiddles between passes, so the table is empty. Its capacity is
        // still 8, so size, not capacity or the pointer, tells how many entries are valid.
        EXPECT_EQ (r.fwd_twiddles.size, 0);
        EXPECT_EQ (r.fwd_twiddles.capacity, 8);
        EXPECT_EQ (r.inv_twiddles.size, 0);
        EXPECT_EQ (r.fwd_splat.data, nullptr);
        EXPECT_EQ (r.inv_splat.data, nullptr);
        EXPECT_EQ (r.inv_doubled, 0);
        EXPECT_EQ (r.lane_twiddles.size, 6);
        // Two floats per sample, 2 * 32 = 64. The test that compares scratch contents relies on
        // this when it reads 2 * n floats.
        EXPECT_EQ (r.scratch.size, 64);
    }
    {
        StackPlan s (64, 1);
        const kxfft_radix_plan& r = s.plan.radix;
        EXPECT_EQ (radices (r.fwd_table), (std::vector<int> { 4, 4 }));
        // The second radix-4 pass has stride 4 and needs three twiddles per position, 3 * 4 = 12
        // entries; the first pass adds none.
        EXPECT_EQ (r.fwd_twiddles.size, 12);
        EXPECT_EQ (r.inv_twiddles.size, 12);
        EXPECT_EQ (r.fwd_splat.size, 0);
        EXPECT_EQ (r.inv_doubled, 0);
        EXPECT_EQ (r.lane_twiddles.size, 9);
    }
    {
        StackPlan s (256, 1);
        const kxfft_radix_plan& r = s.plan.radix;
        EXPECT_EQ (radices (r.inv_table), (std::vector<int> { 4, 4, 4 }));
        // With three passes the inverse has a middle pass, and its twiddles are stored doubled.
        // The two-pass plan for 64 points above has neither the doubling nor broadcast records.
        EXPECT_EQ (r.inv_doubled, 1);
        EXPECT_EQ (r.fwd_splat.size, 12);
        EXPECT_EQ (r.inv_splat.size, 12);
        // compact twiddles: forward and inverse are conjugates, inverse pass 1 carries 2
        const auto* f = static_cast<const kxfft_twiddle*> (r.fwd_twiddles.data);
        const auto* i = static_cast<const kxfft_twiddle*> (r.inv_twiddles.data);
        for (int64_t e = 0; e < r.fwd_twiddles.size; ++e)
        {
            // The first 12 entries belong to pass 1. Multiplying by 2 is exact in floating point,
            // so bit equality can be demanded even for the doubled entries. The comparison also
            // covers the sign of zero: a forward sine of -0.0 must be stored as +0.0 in the
            // inverse.
            const float scale = e < 12 ? 2.0f : 1.0f;
            ASSERT_EQ (bitsOf (i[e].cos), bitsOf (scale * f[e].cos)) << e;
            ASSERT_EQ (bitsOf (i[e].sin), bitsOf (-scale * f[e].sin)) << e;
        }
        // the broadcast records repeat the (adjusted) compact values in all four lanes
        const auto* sp = static_cast<const kxfft_twiddle4*> (r.inv_splat.data);
        // Only the 12 twiddles of pass 1 have broadcast records, so the loop ends there although
        // the compact table goes on.
        for (int e = 0; e < 12; ++e)
            for (int lane = 0; lane < 4; ++lane)
                ASSERT_EQ (sp[e].sin[lane], i[e].sin);
    }
    {
        // the forward choice with padding factor 16 leads with a radix-16 pass
        StackPlan s (512, 16);
        // Each direction has its own pass table, and both must multiply to 512 / 4 = 128: 16 * 4 *
        // 2 forward and 8 * 4 * 4 inverse. The builder refuses a padding factor above the first
        // radix, so p = 16 needs the leading 16.
        EXPECT_EQ (radices (s.plan.radix.fwd_table), (std::vector<int> { 16, 4, 2 }));
        EXPECT_EQ (radices (s.plan.radix.inv_table), (std::vector<int> { 8, 4, 4 }));
    }
}

TEST (KxfftPlan, TwiddleRoutineIsAccurateAndExactAtZero)
{
    // Compared by bits because an ordinary float comparison treats -0.0 and +0.0 as equal. The
    // sine at index 0 must be the negative zero.
    const kxfft_twiddle w0 = kxfft_twiddle_of (0, 64);
    EXPECT_EQ (bitsOf (w0.cos), bitsOf (1.0f));
    EXPECT_EQ (bitsOf (w0.sin), bitsOf (-0.0f));
    // The index runs from one period below zero to two periods above, so both negative and
    // overlong indices must wrap. The step thins out the long periods: it is 1 at period 16 and
    // 129 at period 65536.
    for (int64_t period = 16; period <= 65536; period *= 4)
        for (int64_t k = -period; k < 2 * period; k += 1 + period / 512)
        {
            const kxfft_twiddle w = kxfft_twiddle_of (k, period);
            // The remainder in C++ keeps the sign of the dividend, so the period is added and the
            // remainder taken again: k = -3 with period 16 gives -3, then 13. Reducing in integers
            // keeps the reference angle within one turn, where the double cosine and sine lose
            // nothing to a large argument.
            const double a = -2.0 * M_PI * (double) (((k % period) + period) % period) / (double) period;
            ASSERT_NEAR (w.cos, std::cos (a), 1.5e-7) << k << " / " << period;
            ASSERT_NEAR (w.sin, std::sin (a), 1.5e-7) << k << " / " << period;
        }
}

// Ownership moves with the table pointers: after a clone or an assignment exactly one record holds
// each table, and the emptied source can still be cleared.
TEST (KxfftPlan, CloneMovesEveryTableAndClearFreesThem)
{
    kxfft_real_plan src;
    ASSERT_EQ (kxfft_sse2_real_plan_init (&src, 1024, 1), 0);
    // Taken before the clone, which sets the source's pointer to null. Finding the same address in
    // the new record shows that the table was handed over, not copied.
    const void* scratch = src.radix.scratch.data;
    kxfft_real_plan* heap = kxfft_real_plan_clone (&src);
    ASSERT_NE (heap, nullptr);
    EXPECT_EQ (reinterpret_cast<uintptr_t> (heap) % 64, 0u);
    EXPECT_EQ (heap->radix.scratch.data, scratch);
    EXPECT_EQ (heap->n, 1024);
    EXPECT_EQ (heap->forward, src.forward);
    EXPECT_EQ (src.n, 1024); // plain fields stay
    // A pointer left behind in any of these tables would be released twice, once through the
    // source and once through the heap record.
    for (const kxfft_table* t : { &src.radix.fwd_twiddles, &src.radix.inv_twiddles, &src.radix.fwd_splat,
                                  &src.radix.inv_splat, &src.radix.lane_twiddles, &src.radix.scratch })
    {
        EXPECT_EQ (t->data, nullptr);
        EXPECT_EQ (t->capacity, 0);
    }
    kxfft_real_plan_clear (&src); // frees nothing
    // Clearing releases the tables but not the record, so the record can still be read on the next
    // line. The record itself goes with the separate free call, which also accepts null.
    kxfft_real_plan_clear (heap);
    EXPECT_EQ (heap->radix.scratch.data, nullptr);
    kxfft_real_plan_free (heap);
    kxfft_real_plan_free (nullptr);

    // self-assignment of a radix plan and of a pass plan keeps their tables
    kxfft_radix_plan r;
    const kxfft_radix_spec spec = { 8, 4, 0, 0 };
    ASSERT_EQ (kxfft_sse2_radix_plan_init (&r, 64, &spec, &spec, 1), 0);
    const void* lane = r.lane_twiddles.data;
    // Assignment moves the tables and empties its source, so with source and target the same it
    // has to leave the record alone or the tables would be lost.
    kxfft_radix_plan_assign (&r, &r);
    EXPECT_EQ (r.lane_twiddles.data, lane);
    kxfft_radix_plan_clear (&r);

    kxfft_pass_plan pp;
    // This record is put together by hand with just one table allocated. The others must be null,
    // because the assignments and the clear at the end treat the record as a whole.
    std::memset (&pp, 0, sizeof pp);
    ASSERT_EQ (kxfft_table_alloc (&pp.tables[4], 16, sizeof (int32_t)), 0);
    const void* perm = pp.tables[4].data;
    kxfft_pass_plan_assign (&pp, &pp);
    EXPECT_EQ (pp.tables[4].data, perm);
    kxfft_pass_plan moved;
    // The target starts out empty, so it holds no stray pointers when the assignment takes over
    // the tables.
    std::memset (&moved, 0, sizeof moved);
    kxfft_pass_plan_assign (&moved, &pp);
    EXPECT_EQ (moved.tables[4].data, perm);
    EXPECT_EQ (pp.tables[4].data, nullptr);
    kxfft_pass_plan_clear (&moved);
    kxfft_pass_plan_clear (&pp);
}

TEST (KxfftPlan, UnrolledKernelsEqualTheRadixEntriesBitForBit)
{
    // the same codelets with the same twiddle entries in the same order: the same spectrum,
    // the same inverse and the same scratch contents, to the last bit
    for (int n = 32; n <= 512; n *= 2)
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        StackPlan s (n, 1);
        ASSERT_EQ (s.status, 0);
        // Without this check a planner that installed the general entry here would make the
        // comparison below run the same function twice and prove nothing.
        ASSERT_NE (s.plan.forward, kxfft_sse2_radix_forward);
        Aligned x (n), ya (n), yb (n), mul (n);
        fillRandom (x.data(), n, n);
        fillRandom (mul.data(), n, n + 5);
        Aligned rea (n / 2 + 1), ima (n / 2 + 1), reb (n / 2 + 1), imb (n / 2 + 1);
        const float* scratch = static_cast<const float*> (s.plan.radix.scratch.data);
        const size_t bins = (n / 2 + 1) * sizeof (float);

        // Both forms of the last argument are run, null for no multiplier and an array of factors,
        // since the kernels have to agree on either path.
        for (const float* m : { (const float*) nullptr, (const float*) mul.data() })
        {
            s.plan.forward (&s.plan, x.data(), rea.data(), ima.data(), m);
            // Both forward routines work in the scratch of the same plan, so the first result must
            // be copied out before the second call overwrites it.
            std::vector<float> scratchA (scratch, scratch + 2 * n);
            kxfft_sse2_radix_forward (&s.plan, x.data(), reb.data(), imb.data(), m);
            EXPECT_EQ (0, std::memcmp (rea.data(), reb.data(), bins));
            EXPECT_EQ (0, std::memcmp (ima.data(), imb.data(), bins));
            EXPECT_EQ (0, std::memcmp (scratchA.data(), scratch, 2 * n * sizeof (float)));

            // Both inverses get the spectrum of the unrolled forward, so a difference between
            // their outputs comes from the inverse itself.
            s.plan.inverse (&s.plan, rea.data(), ima.data(), ya.data(), m);
            kxfft_sse2_radix_inverse (&s.plan, rea.data(), ima.data(), yb.data(), m);
            EXPECT_EQ (0, std::memcmp (ya.data(), yb.data(), n * sizeof (float)));
        }
    }
}

TEST (KxfftPlan, EveryCreateSlotPlansEverySize)
{
    // Every size and padding factor the interface admits gets a working plan from every slot.
    // A slot runs only on a processor that has its set.
    struct Slot { void (*create) (kxfft_plan_ref*, int, int); int level; };
    for (const Slot slot : { Slot { kxfft_sse2_create_real, 0 }, Slot { kxfft_avx2_create_real, 1 },
                             Slot { kxfft_avx512_create_real, 2 } })
    {
        // The level is tested for each slot and not for the whole test, so the baseline slot runs
        // on every processor and only the wider ones are passed over.
        if (kx_cpu_level() < slot.level)
        {
            std::printf ("skipping the create slot of level %d: this processor is level %d\n", slot.level, kx_cpu_level());
            continue;
        }
        for (int n = 16; n <= 65536; n *= 2)
            for (int p = 1; p <= 16; p *= 2)
            {
                // A padded transform needs at least 32 real input samples: 128 points allow p up
                // to 4, and 16 or 32 points only p = 1.
                if (p > 1 && n / p < 32)
                    continue;
                SCOPED_TRACE ("n = " + std::to_string (n) + ", p = " + std::to_string (p));
                kxfft_plan_ref ref;
                slot.create (&ref, n, p);
                ASSERT_NE (ref.plan, nullptr);
                EXPECT_EQ (ref.property, 16u);
                auto* plan = static_cast<kxfft_real_plan*> (ref.plan);
                Aligned x (n), y (n), re (n / 2 + 1), im (n / 2 + 1);
                // Only the first n / p samples are filled; the buffer was zeroed when it was made,
                // so the tail is the zero padding the plan counts on. With n = 512 and p = 16 that
                // is 32 samples followed by 480 zeros.
                fillRandom (x.data(), (size_t) (n / p), n + p);
                ref.fn.real.forward (plan, x.data(), re.data(), im.data(), nullptr);
                ref.fn.real.inverse (plan, re.data(), im.data(), y.data(), nullptr);
                // Neither direction scales, so the round trip gives n times the input. All n
                // samples are compared, which means the zero tail has to come back as well.
                EXPECT_LT (roundTripError (y.data(), x.data(), (size_t) n, (double) n), 1e-5);
                kxfft_real_plan_free (plan);
            }
    }
}

// The value d is neither constant nor rising with n: it is 64 at 16384 points, 16 at 32768 and 64
// again at 65536. The sizes are therefore listed one by one.
TEST (KxfftPlan, Avx512LargeLayoutRule)
{
    struct Case { int n; int layout; int d; };
    const Case cases[] = {
        { 128, 'B', 16 },   { 256, 'B', 16 },   { 512, 'A', 16 },    { 1024, 'A', 16 },
        { 2048, 'A', 16 },  { 4096, 'A', 64 },  { 8192, 'A', 64 },   { 16384, 'A', 64 },
        { 32768, 'A', 16 }, { 65536, 'A', 64 }, { 131072, 'A', 128 }, { 262144, 'A', 16 },
        { 524288, 'A', 128 }, { 1048576, 'A', 16 },
    };
    for (const Case& c : cases)
    {
        int32_t d = 0;
        EXPECT_EQ (kxfft_avx512_large_layout (c.n, 1, &d), c.layout) << c.n;
        // Only layout A is held to a value of d; for layout B the number in the row is not
        // compared.
        if (c.layout == 'A')
            EXPECT_EQ (d, c.d) << c.n;
    }
    // every padding factor the interface admits keeps the layout of p = 1
    for (const Case& c : cases)
        for (int p = 2; p <= 16 && c.n / p >= 32; p *= 2)
            EXPECT_EQ (kxfft_avx512_large_layout (c.n, p, nullptr), c.layout) << c.n << " / " << p;
}

TEST (KxfftPlan, RadixExecutorsRunEveryPassTheBuilderAccepts)
{
    // Radix choices other than the planner's: a radix-16 first forward pass at every padding
    // factor, radix-2 later passes in both directions, a radix-16 last inverse pass (also with
    // the doubled twiddles of inverse pass 1).
    const kxfft_radix_spec lead16 = { 8, 4, 16, 0 }, r2last = { 8, 4, 0, 1 };
    struct Case { int n, p; const kxfft_radix_spec *fwd, *inv; };
    const Case cases[] = {
        { 128, 1, &lead16, &r2last }, { 512, 1, &lead16, &lead16 }, { 1024, 2, &lead16, &lead16 },
        { 2048, 4, &lead16, &r2last }, { 4096, 1, &r2last, &lead16 }, { 8192, 16, &lead16, &lead16 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE ("n = " + std::to_string (c.n) + ", p = " + std::to_string (c.p));
        kxfft_real_plan plan;
        // The plan is built by hand because the planner would pick its own radices. Only n, batch
        // and the radix part are filled in, and everything else stays zero.
        std::memset (&plan, 0, sizeof plan);
        plan.n = c.n;
        plan.batch = c.p;
        ASSERT_EQ (kxfft_sse2_radix_plan_init (&plan.radix, c.n, c.fwd, c.inv, c.p), 0);
        Aligned x (c.n), y (c.n), re (c.n / 2 + 1), im (c.n / 2 + 1);
        fillRandom (x.data(), (size_t) (c.n / c.p), c.n);
        kxfft_sse2_radix_forward (&plan, x.data(), re.data(), im.data(), nullptr);
        // The allowed error grows with the number of butterfly stages: 7e-6 at 128 points and
        // 13e-6 at 8192.
        EXPECT_LT (spectrumError (re.data(), im.data(), referenceSpectrum (x.data(), c.n)),
                   1e-6 * std::log2 ((double) c.n));
        kxfft_sse2_radix_inverse (&plan, re.data(), im.data(), y.data(), nullptr);
        EXPECT_LT (roundTripError (y.data(), x.data(), c.n, (double) c.n), 1e-5);
        kxfft_radix_plan_clear (&plan.radix);
    }
    // outside the builder's domain: no plan rather than a wrong one
    kxfft_radix_plan r;
    // With 32 points there are 32 / 4 = 8 left to factor, so no table that starts with 16 can
    // multiply to it.
    EXPECT_NE (kxfft_sse2_radix_plan_init (&r, 32, &lead16, &lead16, 8), 0);
    // Clearing must also work after a failed build. The record had no initialiser, so the builder
    // has to leave it in a state that can be cleared even when it returns an error.
    kxfft_radix_plan_clear (&r);
    const kxfft_radix_spec plain = { 8, 4, 0, 0 };
    // 64 points factor as 4 * 4 under this spec, so the first radix is 4 and a padding factor of 8
    // exceeds it.
    EXPECT_NE (kxfft_sse2_radix_plan_init (&r, 64, &plain, &plain, 8), 0); // p above the first radix
    kxfft_radix_plan_clear (&r);
}

namespace
{
// The addresses a member record publishes (records of function pointers, read as such).
template <class Record>
std::set<const void*> membersOf (const Record& r)
{
    // The record is read as a plain row of pointer-sized words, which works only if nothing else
    // is stored in it. Pointers to nested records, such as large_a or plan_b, enter the set as
    // addresses; the members behind them need their own call.
    static_assert (sizeof (Record) % sizeof (void*) == 0, "a record of pointers");
    std::set<const void*> m;
    for (size_t i = 0; i < sizeof (Record) / sizeof (void*); ++i)
    {
        const void* p;
        // The bytes are copied instead of cast, since a function pointer may not be read through
        // an object pointer type. Null slots are left out, so a missing member can't match an
        // empty slot.
        std::memcpy (&p, reinterpret_cast<const char*> (&r) + i * sizeof (void*), sizeof p);
        if (p != nullptr)
            m.insert (p);
    }
    return m;
}

// Gives function pointers of different signatures one common type, so that they can share a set.
// The bits are copied, which requires both pointer kinds to have the same size.
template <class Fn>
const void* addressOf (Fn f)
{
    const void* p;
    static_assert (sizeof f == sizeof p, "a function pointer");
    std::memcpy (&p, &f, sizeof p);
    return p;
}

// Every filled function slot of a large plan (its pass plan's and its own).
template <class Large>
std::vector<const void*> slotsOf (const Large& l)
{
    std::vector<const void*> s { addressOf (l.pass.first_step), addressOf (l.pass.second_step), addressOf (l.pass.whole) };
    for (const auto fn : l.fused_passes.all)
        s.push_back (addressOf (fn));
    // Empty slots are dropped but repeated addresses are kept, so the length of the result is the
    // number of filled slots and not of distinct functions.
    s.erase (std::remove (s.begin(), s.end(), nullptr), s.end());
    return s;
}
} // namespace

TEST (KxfftPlan, EverySetPlansEverySizeAndPaddingWithItsOwnMembers)
{
    // sse2 and the wider sets (the AVX-512 ones native and through SIMDe) for every n = 16 ... 2^20
    // and padding factor the interface admits: the plan kind of the size (fixed kernels at 16, 32
    // and 64 points without padding on the wider sets, 16 on sse2; the radix route below 128 points
    // on the wider sets and everywhere on sse2; the eight-lane route of 128 .. 4096 points without
    // padding on the wider sets; otherwise from 128 points on the wider sets a large plan, on
    // AVX-512 plan A or plan B by the layout rule), and every entry and slot of the plan a member of
    // the set's own build: no baseline member in a wider set's plan.
    REQUIRE_AVX2();
    const std::set<const void*> sse2 { addressOf (kxfft_sse2_real16_forward), addressOf (kxfft_sse2_real16_inverse),
                                       addressOf (kxfft_sse2_real32_forward), addressOf (kxfft_sse2_real32_inverse),
                                       addressOf (kxfft_sse2_real64_forward), addressOf (kxfft_sse2_real64_inverse),
                                       addressOf (kxfft_sse2_real128_forward), addressOf (kxfft_sse2_real128_inverse),
                                       addressOf (kxfft_sse2_real256_forward), addressOf (kxfft_sse2_real256_inverse),
                                       addressOf (kxfft_sse2_real512_forward), addressOf (kxfft_sse2_real512_inverse),
                                       addressOf (kxfft_sse2_radix_forward), addressOf (kxfft_sse2_radix_inverse) };
    struct Set { std::string name; const kxfft_wide_set* wide; };
    std::vector<Set> sets { { "sse2", nullptr }, { "avx2", &kxfft_avx2_set }, { "avx512", &kxfft_avx512_set } };
#if KXFFT_TEST_SIMDE
    sets.push_back ({ "avx512simde", &kxfft_avx512simde_set });
#endif
    // Plans are built and inspected here but no transform is run, so the AVX-512 set can be
    // checked on a processor that has only AVX2.
    for (const Set& set : sets)
    {
        std::set<const void*> own = set.wide == nullptr ? sse2 : membersOf (*set.wide);
        std::set<const void*> planA, planB;
        // Only sets with a large_a record have plan A and plan B members. For the others both sets
        // stay empty and the branches below don't consult them.
        if (set.wide != nullptr && set.wide->large_a != nullptr)
        {
            planA = membersOf (*set.wide->large_a);
            planB = membersOf (*set.wide->large_a->plan_b);
        }
        for (int n = 16; n <= (1 << 20); n *= 2)
            for (int p = 1; p <= 16 && (p == 1 || n / p >= 32); p *= 2)
            {
                SCOPED_TRACE (set.name + ", n = " + std::to_string (n) + ", p = " + std::to_string (p));
                kxfft_real_plan plan;
                const int status = set.wide == nullptr ? kxfft_sse2_real_plan_init (&plan, n, p)
                                                       : kxfft_wide_real_plan_init (&plan, n, p, set.wide);
                ASSERT_EQ (status, 0);
                const void* fwd = addressOf (plan.forward);
                const void* inv = addressOf (plan.inverse);
                const bool fixed = p == 1 && (set.wide == nullptr ? n == 16 : n <= 64);
                const bool lanes8 = set.wide != nullptr && p == 1 && n >= 128 && n <= 4096;
                // Fixed kernels come first, then the eight-lane route, which counts as the radix
                // kind, then the large plans. On a wider set 64 points with p = 1 is fixed, 128
                // with p = 1 is radix, 128 with p = 2 is large, and 64 with p = 2 falls through to
                // radix.
                const uint32_t kind = fixed || lanes8 ? (fixed ? KXFFT_KIND_FIXED : KXFFT_KIND_RADIX)
                                      : set.wide != nullptr && n >= 128 ? KXFFT_KIND_LARGE
                                                                        : KXFFT_KIND_RADIX;
                EXPECT_EQ (plan.kind, kind);
                EXPECT_EQ (plan.n, n);
                EXPECT_EQ (plan.batch, p);
                if (set.wide != nullptr)
                {
                    EXPECT_EQ (sse2.count (fwd) + sse2.count (inv), 0u) << "a baseline entry";
                    // On the wider sets radix scratch exists only for the radix kind. The baseline
                    // is left out of this block because its entries are the very ones being
                    // excluded.
                    EXPECT_EQ (plan.radix.scratch.data != nullptr, kind == KXFFT_KIND_RADIX);
                }
                if (kind != KXFFT_KIND_LARGE)
                {
                    EXPECT_EQ (own.count (fwd), 1u);
                    EXPECT_EQ (own.count (inv), 1u);
                }
                else if (set.wide == &kxfft_avx2_set)
                {
                    EXPECT_EQ (plan.forward, kxfft_avx2_large_forward);
                    EXPECT_EQ (plan.inverse, kxfft_avx2_large_inverse);
                    EXPECT_EQ (plan.large_b.n, n);
                    // A null first step marks a large plan that was not built. Each large branch
                    // checks it on the plan it does not use, so a record never carries both.
                    EXPECT_EQ (plan.large_a.pass.first_step, nullptr);
                }
                else if (kxfft_avx512_large_layout (n, p, nullptr) == 'A')
                {
                    EXPECT_GE (n, 512);
                    EXPECT_EQ (plan.forward, set.wide->large_a->forward_entry);
                    EXPECT_EQ (plan.inverse, set.wide->large_a->inverse_entry);
                    EXPECT_EQ (plan.large_a.n, n);
                    // The input counted in pairs of real samples after padding is taken off: 1024
                    // points with p = 4 have 256 samples, so 128 pairs.
                    EXPECT_EQ (plan.large_a.input_pairs, n / 2 / p);
                    for (const void* slot : slotsOf (plan.large_a))
                        EXPECT_EQ (planA.count (slot), 1u) << "a slot of plan A outside the set's plan A members";
                    EXPECT_EQ (plan.large_b.pass.first_step, nullptr);
                }
                else
                {
                    EXPECT_LE (n, 256);
                    EXPECT_EQ (plan.forward, set.wide->large_a->plan_b->forward_entry);
                    EXPECT_EQ (plan.inverse, set.wide->large_a->plan_b->inverse_entry);
                    EXPECT_EQ (plan.large_b.n, n);
                    EXPECT_EQ (plan.large_b.input_pairs, n / 2 / p);
                    const auto slots = slotsOf (plan.large_b);
                    EXPECT_EQ (slots.size(), p == 1 ? 9u : 7u) << "every slot of plan B filled, the whole-size pair at p = 1";
                    for (const void* slot : slots)
                        EXPECT_EQ (planB.count (slot), 1u) << "a slot of plan B outside the set's plan B members";
                    EXPECT_EQ (plan.large_a.pass.first_step, nullptr);
                }
                // The plan is rebuilt in the same kind of stack record for every size and padding
                // factor, so its tables are released at the end of each round.
                kxfft_real_plan_clear (&plan);
            }
    }
}
