// The generator against glibc's rand48 functions, used here only as an
// independent reference.
#include "core/rand48.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// The seeds as the program starts with them, taken before any test can step
// them (the globals are constant-initialised, these copies dynamically).
const Rand48Seed kStartNoise = rand48_noise_seed;
const Rand48Seed kStartRandom = startrand_seed;

// Saves and restores the two process-wide seeds around each test.
class Rand48Test : public ::testing::Test {
protected:
    void SetUp() override {
        saved_noise_ = rand48_noise_seed;
        saved_random_ = startrand_seed;
    }
    void TearDown() override {
        rand48_noise_seed = saved_noise_;
        startrand_seed = saved_random_;
    }
    Rand48Seed saved_noise_{}, saved_random_{};
};

// Packs the three 16-bit words into one 48-bit integer with x[0] lowest, so {0x330E, 0xABCD,
// 0x1234} becomes 0x1234ABCD330E, the same order the rand48 functions use.
uint64_t state_of(const Rand48Seed& s) {
    return uint64_t{s.x[0]} | (uint64_t{s.x[1]} << 16) | (uint64_t{s.x[2]} << 32);
}

// Copies the words unchanged into the unsigned short[3] layout that erand48, nrand48 and seed48
// take, so both sides start from the same state.
void to_xsubi(const Rand48Seed& s, unsigned short out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = s.x[i];
}

// Every table-driven test runs each of these: both start seeds, the all-zero and all-ones states,
// and mixed words.
const Rand48Seed kSeeds[] = {
    {{0x330E, 0xABCD, 0x1234}},  // noise seed start
    {{0x007B, 0x11D7, 0x037A}},  // random seed start
    {{0, 0, 0}},
    {{0xFFFF, 0xFFFF, 0xFFFF}},
    {{0x0001, 0x8000, 0x7FFF}},
    {{13070, 52502, 1883}},
};

TEST_F(Rand48Test, StartValuesGiveTheDocumentedFirstDraws) {
    EXPECT_EQ(state_of(kStartNoise), 0x1234ABCD330EULL);
    EXPECT_EQ(state_of(kStartRandom), 0x037A11D7007BULL);
    EXPECT_EQ(kStartRandom.x[0], 123);
    EXPECT_EQ(kStartRandom.x[1], 4567);
    EXPECT_EQ(kStartRandom.x[2], 890);

    // Set explicitly so the expected draws below do not depend on what earlier tests did to the
    // globals.
    rand48_noise_seed = kStartNoise;
    startrand_seed = kStartRandom;
    double d = rand48_real();
    // rand48_real steps only the noise seed, so rand48_int32 afterwards still draws first from the
    // untouched random start.
    EXPECT_EQ(state_of(rand48_noise_seed), 0x657EB7255101ULL);
    EXPECT_EQ(d, 0.39646477376027534);
    EXPECT_EQ(rand48_int32(), 235331165);
}

TEST_F(Rand48Test, ParametersAreThePosixOnes) {
    // Little-endian words of the multiplier 0x5DEECE66D; the addend is 0xB.
    EXPECT_EQ(rand48_multiplier[0], 0xE66D);
    EXPECT_EQ(rand48_multiplier[1], 0xDEEC);
    EXPECT_EQ(rand48_multiplier[2], 0x0005);
    EXPECT_EQ(rand48_addend[0], 0x000B);
    EXPECT_EQ(rand48_addend[1], 0);
    EXPECT_EQ(rand48_addend[2], 0);
}

TEST_F(Rand48Test, SeededVariantsFollowErand48AndNrand48) {
    for (const Rand48Seed& seed : kSeeds) {
        // Real and integer draws each get their own seed copy and their own reference words, so
        // the two sequences advance independently.
        Rand48Seed real_seed = seed, int_seed = seed;
        unsigned short ref_real[3], ref_int[3];
        to_xsubi(seed, ref_real);
        to_xsubi(seed, ref_int);
        for (int i = 0; i < 2000; ++i) {
            double expected = erand48(ref_real);
            double got = rand48_real_seeded(real_seed);
            ASSERT_EQ(got, expected) << "draw " << i;
            ASSERT_GE(got, 0.0);
            ASSERT_LT(got, 1.0);
            // The state words are compared after every draw, not just the output, so the seeded
            // call must write its new state back to the caller's seed.
            for (int w = 0; w < 3; ++w) ASSERT_EQ(real_seed.x[w], ref_real[w]);

            long expected_n = nrand48(ref_int);
            int32_t got_n = rand48_uint31_seeded(int_seed);
            ASSERT_EQ(got_n, expected_n) << "draw " << i;
            ASSERT_GE(got_n, 0);
            for (int w = 0; w < 3; ++w) ASSERT_EQ(int_seed.x[w], ref_int[w]);
        }
    }
}

TEST_F(Rand48Test, RealIsExactlyTheStateOver2To48) {
    for (const Rand48Seed& seed : kSeeds) {
        Rand48Seed s = seed;
        for (int i = 0; i < 200; ++i) {
            double d = rand48_real_seeded(s);
            // Exact equality holds because a 48-bit integer fits a double's 53-bit mantissa and
            // scaling by 2^48 is exact.
            ASSERT_EQ(std::ldexp(d, 48), static_cast<double>(state_of(s)));
        }
    }
    // From the all-zero state the next state is the addend alone.
    Rand48Seed zero{{0, 0, 0}};
    // 281474976710656 is 2^48; 0 times the multiplier plus the addend 11 leaves state 11.
    EXPECT_EQ(rand48_real_seeded(zero), 11.0 / 281474976710656.0);
}

TEST_F(Rand48Test, GlobalDrawsFollowDrand48AndMrand48) {
    for (const Rand48Seed& seed : kSeeds) {
        unsigned short words[3];
        to_xsubi(seed, words);
        rand48_noise_seed = seed;
        seed48(words);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(rand48_real(), drand48()) << "draw " << i;

        startrand_seed = seed;
        // seed48 is called again because the drand48 loop above stepped libc's hidden state 1000
        // times.
        seed48(words);
        bool negative = false, positive = false;
        for (int i = 0; i < 1000; ++i) {
            long expected = mrand48();
            int32_t got = rand48_int32();
            ASSERT_EQ(got, expected) << "draw " << i;
            (got < 0 ? negative : positive) = true;
        }
        // Expects signed results, with both signs appearing within 1000 draws from each seed.
        EXPECT_TRUE(negative && positive);
    }
}

TEST_F(Rand48Test, GlobalsAreIndependentOfEachOtherAndOfCallerSeeds) {
    Rand48Seed a{{1, 2, 3}}, b{{1, 2, 3}};
    Rand48Seed noise_before = rand48_noise_seed, random_before = startrand_seed;
    double first_a = rand48_real_seeded(a);
    // Drawing from the globals in between changes nothing for b.
    rand48_real();
    rand48_int32();
    EXPECT_EQ(rand48_real_seeded(b), first_a);
    EXPECT_EQ(rand48_uint31_seeded(a), rand48_uint31_seeded(b));

    // rand48_real steps only the noise seed, rand48_int32 only the random seed.
    Rand48Seed noise_ref = noise_before, random_ref = random_before;
    // One step each, since each global was drawn exactly once above.
    rand48_step(noise_ref);
    rand48_step(random_ref);
    EXPECT_EQ(state_of(rand48_noise_seed), state_of(noise_ref));
    EXPECT_EQ(state_of(startrand_seed), state_of(random_ref));
}

TEST_F(Rand48Test, SeedFromIntIsSrand48) {
    // Negative and extreme values check the unsigned split into the high words; for example -1
    // gives 0xFFFF in both x[1] and x[2].
    const int32_t values[] = {0, 1, 70000, -1, INT32_MIN, INT32_MAX, 123456789};
    for (int32_t s : values) {
        Rand48Seed seed = rand48_seed_from_int(s);
        EXPECT_EQ(seed.x[0], 0x330E);
        EXPECT_EQ(seed.x[1], static_cast<uint16_t>(static_cast<uint32_t>(s) & 0xFFFF));
        EXPECT_EQ(seed.x[2], static_cast<uint16_t>(static_cast<uint32_t>(s) >> 16));
        srand48(s);
        // srand48 seeds libc's state the same way, so each lrand48 draw must equal a draw from the
        // seed returned by rand48_seed_from_int.
        for (int i = 0; i < 100; ++i) ASSERT_EQ(rand48_uint31_seeded(seed), lrand48()) << s;
    }
    Rand48Seed one = rand48_seed_from_int(1);
    EXPECT_EQ(one.x[0], 13070);
    EXPECT_EQ(one.x[1], 1);
    EXPECT_EQ(one.x[2], 0);
}

}  // namespace
