// What the generated logs are made of, shared by the log generator and the
// allocation benchmark so that both draw the same band mix: the bands of a
// typical contest weekend and a small random generator that is the same on every
// platform.
#pragma once

#include <cstdint>

namespace log_mix {

struct band_weight {
  const char* name;
  uint32_t weight;  // in thousandths
};

// Roughly what one operator logs over a contest weekend, in band index order.
constexpr band_weight band_mix[] = {
    {"1.9", 30}, {"3.5", 100}, {"7", 250},  {"14", 240},  {"21", 180},  {"28", 120},
    {"50", 40},  {"144", 20},  {"430", 12}, {"1200", 5}, {"2400", 2}, {"5600", 1}};
constexpr int band_mix_count = sizeof band_mix / sizeof band_mix[0];

constexpr uint64_t first_state = 0x9E3779B97F4A7C15ull;
inline uint64_t rng_state = first_state;

// xorshift64*: plenty for test data, and the same on every platform.
inline uint32_t next_random() {
  rng_state ^= rng_state >> 12;
  rng_state ^= rng_state << 25;
  rng_state ^= rng_state >> 27;
  return static_cast<uint32_t>((rng_state * 0x2545F4914F6CDD1Dull) >> 32);
}

inline uint32_t below(uint32_t n) { return next_random() % n; }

// A band index drawn from the mix.
inline int pick_band() {
  uint32_t total = 0;
  for (const band_weight& b : band_mix) total += b.weight;
  uint32_t r = below(total);
  for (int band = 0; band < band_mix_count; ++band) {
    if (r < band_mix[band].weight) return band;
    r -= band_mix[band].weight;
  }
  return 0;
}

}  // namespace log_mix
