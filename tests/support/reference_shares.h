// A plain reading of how an amount is shared in proportion to weights, for
// tests to check the program's sharing against: the floor of each exact
// share, then the missing cents one each to the largest remainders (the
// earliest on a tie). All to the first share when the weights sum to nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace kesta::test {

inline std::vector<int64_t> reference_shares(const std::vector<int64_t>& weights, int64_t amount) {
    std::vector<int64_t> out(weights.size(), 0);
    if (weights.empty()) return out;
    __int128 total = 0;
    for (int64_t w : weights) total += w;
    if (total <= 0) {
        out[0] = amount;
        return out;
    }
    std::vector<__int128> rest(weights.size());
    __int128 given = 0;
    for (size_t i = 0; i < weights.size(); i++) {
        __int128 p = static_cast<__int128>(amount) * weights[i], q = p / total;
        if (q * total > p) q--;  // toward minus infinity
        out[i] = static_cast<int64_t>(q);
        rest[i] = p - q * total;
        given += q;
    }
    for (; given < amount; given++) {
        size_t best = 0;
        for (size_t i = 1; i < rest.size(); i++)
            if (rest[i] > rest[best]) best = i;
        out[best]++;
        rest[best] = -1;
    }
    return out;
}

}  // namespace kesta::test
