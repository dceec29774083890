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
#include "log_mix.h"
#include "run/run.h"
#include "base/settings.h"

namespace {

constexpr uint32_t entry_total = 1000000;

// A fresh run's entries: keys of key_length letters, as the tail of a callsign
// gives them, now and then a digit.
void make_entries(bool all_bands, uint16_t key_length) {
  release_run();
  reset_settings();
  settings.all_bands = all_bands;
  settings.key_length = key_length;
  reset_tables();
  log_mix::rng_state = log_mix::first_state;
  char key[max_key_length];
  for (uint32_t n = 0; n < entry_total; ++n) {
    for (int i = 0; i < key_length; ++i) {
      const uint32_t r = log_mix::below(30);
      key[i] = r < 26 ? static_cast<char>('A' + r) : static_cast<char>('0' + r - 26);
    }
    const auto band = static_cast<uint8_t>(log_mix::pick_band());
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
