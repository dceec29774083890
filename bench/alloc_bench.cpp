// The allocation alone, without the file system: 10^6 entries with callsign-like
// keys in a contest's band mix, allocated per band and over the whole log (-A),
// with the default key of two characters and with six.
//
// The entries are made once per benchmark; every iteration allocates them again.
// The allocation never reads an entry's letter, and a group ends with no links
// and no cells left, so every iteration does the same work.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "alloc/candidate_graph.h"
#include "alloc/scheduler.h"
#include "logfile/log_entry.h"
#include "run/run.h"
#include "run/settings.h"

namespace {

constexpr uint32_t entry_total = 1000000;

// Thousandths per band, as the log generator draws them.
constexpr uint32_t band_weight[band_total] = {30, 100, 250, 240, 180, 120, 40, 20, 12, 5, 2, 1};

uint64_t rng_state = 0x9E3779B97F4A7C15ull;

uint32_t next_random() {
  rng_state ^= rng_state >> 12;
  rng_state ^= rng_state << 25;
  rng_state ^= rng_state >> 27;
  return static_cast<uint32_t>((rng_state * 0x2545F4914F6CDD1Dull) >> 32);
}

uint8_t pick_band() {
  uint32_t r = next_random() % 1000;
  for (uint8_t band = 0; band < band_total; ++band) {
    if (r < band_weight[band]) return band;
    r -= band_weight[band];
  }
  return 0;
}

// A fresh run's entries: keys of key_length letters, as the tail of a callsign
// gives them, now and then a digit.
void make_entries(bool all_bands, uint16_t key_length) {
  release_run();
  reset_settings();
  settings.all_bands = all_bands;
  settings.key_length = key_length;
  reset_tables();
  rng_state = 0x9E3779B97F4A7C15ull;
  char key[max_key_length];
  for (uint32_t n = 0; n < entry_total; ++n) {
    for (int i = 0; i < key_length; ++i) {
      const uint32_t r = next_random() % 30;
      key[i] = r < 26 ? static_cast<char>('A' + r) : static_cast<char>('0' + r - 26);
    }
    const uint8_t band = pick_band();
    new_log_entry(band, std::string_view(key, key_length));
    ++band_count[band];
  }
}

void allocation(benchmark::State& state, bool all_bands, uint16_t key_length) {
  make_entries(all_bands, key_length);
  for (auto _ : state) {
    allocate_all();
    benchmark::DoNotOptimize(entry_list->letter);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entry_total);
  release_run();
}

void per_band(benchmark::State& state) { allocation(state, false, 2); }
void all_bands(benchmark::State& state) { allocation(state, true, 2); }
void per_band_six(benchmark::State& state) { allocation(state, false, 6); }
void all_bands_six(benchmark::State& state) { allocation(state, true, 6); }

}  // namespace

BENCHMARK(per_band)->Unit(benchmark::kMillisecond);
BENCHMARK(all_bands)->Unit(benchmark::kMillisecond);
BENCHMARK(per_band_six)->Unit(benchmark::kMillisecond);
BENCHMARK(all_bands_six)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
