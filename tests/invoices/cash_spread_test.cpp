// The allocation that spreads payments: exact shares, the cent hand-out
// order, the degenerate weights, and cumulative legs that add up per line.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "reports/cash_spread.h"
#include "support/reference_shares.h"

namespace kesta {
namespace {

using i128 = __int128;

// Each row names its rule. The exact share is weight times amount over the weight sum. Floors go
// out first, and the cents left over go to the largest fractional parts, earlier entries winning
// ties. With {100,100,100} and 200, each exact share is 66.67; the floors make 198, and the two
// cents left go to the first two entries, giving 67,67,66. With {1,2} and 2, the exact shares are
// 0.67 and 1.33; the floors are 0 and 1, and the spare cent goes to the first entry for its larger
// remainder 0.67.
TEST(AllocateByWeight, Cases) {
    // 2^52 times 2^52 is 2^104, so weight times amount cannot be held in 64 bits. 2^52 =
    // 4503599627370496 leaves remainder 1 when divided by 3, and that cent goes to the first
    // share.
    const int64_t big = int64_t{1} << 52;
    struct Case {
        const char* what;
        std::vector<int64_t> weights;
        int64_t amount;
        std::vector<int64_t> shares;
    } cases[] = {
        {"equal thirds, first wins the tie", {100, 100, 100}, 100, {34, 33, 33}},
        {"equal thirds of the running total", {100, 100, 100}, 300, {100, 100, 100}},
        {"two thirds", {100, 100, 100}, 200, {67, 67, 66}},
        {"sum of zero: all to the first", {50, -50}, 70, {70, 0}},
        {"negative sum: all to the first", {-5, 2}, 9, {9, 0}},
        {"a single weight", {7}, 12345, {12345}},
        {"a single non-positive weight", {0}, 12, {12}},
        {"mixed signs", {300, -100}, 100, {150, -50}},
        {"zero amount", {3, 5}, 0, {0, 0}},
        {"products past 64 bits", {big, big, big}, big, {big / 3 + 1, big / 3, big / 3}},
        {"largest remainder, not the first", {1, 2}, 2, {1, 1}},
    };
    // Checking the reference against the same table ties it to these numbers, so the random
    // comparison below compares against an oracle that is itself pinned.
    for (const Case& c : cases) {
        EXPECT_EQ(allocate_by_weight(c.weights, c.amount), c.shares) << c.what;
        EXPECT_EQ(test::reference_shares(c.weights, c.amount), c.shares) << c.what << " (reference)";
    }
    // With no weights there is nowhere to put the 5, and the result is empty rather than an error.
    EXPECT_TRUE(allocate_by_weight(std::vector<int64_t>{}, 5).empty());
}

TEST(AllocateByWeight, MatchesTheReferenceAndAddsUp) {
    // The fixed seed makes the 3000 rounds repeat exactly, so a failing round number can be
    // replayed.
    std::mt19937_64 rng(7);
    for (int round = 0; round < 3000; round++) {
        size_t n = 1 + rng() % 12;
        std::vector<int64_t> w(n);
        // On every fifth round, weights reach 2^40 and amounts reach 2^42, so products reach about
        // 2^82, past 64 bits.
        bool huge = round % 5 == 0;
        for (int64_t& x : w) {
            int64_t span = huge ? (int64_t{1} << 40) : 1000;
            // On every third round, the weights shift down by a quarter of the span, so some are
            // negative and the sum can be zero or negative. This reaches the all-to-the-first
            // branch.
            x = static_cast<int64_t>(rng() % static_cast<uint64_t>(span)) - (round % 3 == 0 ? span / 4 : 0);
        }
        int64_t amount = static_cast<int64_t>(rng() % (huge ? (uint64_t{1} << 42) : 100000));
        std::vector<int64_t> got = allocate_by_weight(w, amount);
        ASSERT_EQ(got, test::reference_shares(w, amount)) << "round " << round;
        // The sum is taken in 128 bits so that adding the shares cannot overflow before the
        // comparison.
        i128 total = 0;
        for (int64_t s : got) total += s;
        ASSERT_TRUE(total == amount) << "round " << round;
    }
}

// The legs of successive payments sum, per line, to exactly the line amounts.
TEST(PaymentLegs, CumulativeSharesAddUpToEachLine) {
    // Account 11 appears twice and account 13 carries a negative line. The line total is 271.
    std::vector<SpreadLine> lines = {{11, 100}, {12, 100}, {11, 100}, {13, -37}, {14, 8}};
    int64_t total = 100 + 100 + 100 - 37 + 8;
    // 1 + 50 + 7 = 58, so the last payment of 213 pays exactly what is left.
    std::vector<int64_t> payments = {1, 50, 7, total - 58};
    LegList all;
    int64_t earlier = 0;
    for (int64_t p : payments) {
        LegList legs;
        // Each payment is passed with what was paid before it. Its legs are the cumulative shares
        // after the payment minus those before it, so over all payments they telescope to the line
        // amounts.
        payment_legs_from(lines, earlier, p, -1, legs);
        int64_t sum = 0;
        for (const Leg& l : legs) {
            sum += l.amount_cents;
            // leg_add merges legs by account, so the two lines of account 11 land in one entry.
            leg_add(all, l.account_id, l.amount_cents);
        }
        // Legs carry the opposite sign of the payment, so a payment of p yields legs summing to
        // -p.
        EXPECT_EQ(sum, -p) << "payment of " << p;
        earlier += p;
    }
    // Account 11 totals -200 from its two lines. Account 13's -37 line comes back as +37.
    LegList expected = {{11, -200}, {12, -100}, {13, 37}, {14, -8}};
    ASSERT_EQ(all.size(), expected.size());
    for (const Leg& e : expected) {
        bool found = false;
        for (const Leg& l : all)
            if (l.account_id == e.account_id) {
                found = true;
                EXPECT_EQ(l.amount_cents, e.amount_cents) << "account " << e.account_id;
            }
        EXPECT_TRUE(found) << "account " << e.account_id;
    }
}

TEST(PaymentLegs, FirstPaymentOfThreeEqualLines) {
    std::vector<SpreadLine> lines = {{1, 100}, {2, 100}, {3, 100}};
    LegList first, second;
    // The first 100 of 300 splits like the allocation case: 34, 33, 33.
    payment_legs_from(lines, 0, 100, -1, first);
    // The cumulative 300 gives 100 to each line. Subtracting the first payment's 34, 33, 33 leaves
    // 66, 67, 67, so the earlier tie-break is undone here.
    payment_legs_from(lines, 100, 200, -1, second);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].amount_cents, -34);
    EXPECT_EQ(first[1].amount_cents, -33);
    EXPECT_EQ(first[2].amount_cents, -33);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].amount_cents, -66);
    EXPECT_EQ(second[1].amount_cents, -67);
    EXPECT_EQ(second[2].amount_cents, -67);
    LegList none;
    // With no lines, nothing is written to the output list.
    payment_legs_from({}, 0, 100, -1, none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace kesta
