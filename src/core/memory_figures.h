// Figures of memory that zq and its helpers share: sums and products of
// sizes that stop at the largest value rather than wrap, and the most any
// one picture or model may take or come to.
#pragma once
#include <unistd.h>

#include <cstdint>

inline uint64_t saturating_product(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

inline uint64_t saturating_sum(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Half of the machine's memory (no limit when the system does not say).
inline uint64_t half_the_machine_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return UINT64_MAX;
    return saturating_product(static_cast<uint64_t>(pages), static_cast<uint64_t>(page)) / 2;
}
