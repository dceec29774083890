// The allocation alone, without the file system: 10^6 entries with callsign-like
// keys in a contest's band mix, allocated per band and over the whole log (-A),
// with the default key of two characters and with six.
//
// An allocation writes the letters given into the entries' records, in place of
// their candidate letters, so every iteration makes the entries afresh (not timed)
// and then allocates them. Making the entries is measured on its own as well.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "alloc/scheduler.h"
#include "base/settings.h"
#include "log_mix.h"
#include "logfile/log_entry.h"
#include "run/run.h"

namespace {

constexpr uint32_t entry_total_made = 1000000;

// Keys of key_length letters, as the tail of a callsign gives them, now and then a
// digit, and bands from the contest mix: drawn once, so that making the entries
// costs only what the reader's calls cost.
struct drawn_log {
  uint16_t key_length = 0;
  std::vector<char> keys;
  std::vector<uint8_t> bands;
};

const drawn_log& drawn(uint16_t key_length) {
  static drawn_log logs[max_key_length + 1];
  drawn_log& log = logs[key_length];
  if (log.bands.empty()) {
    log_mix::rng_state = log_mix::first_state;
    log.key_length = key_length;
    for (uint32_t n = 0; n < entry_total_made; ++n) {
      for (int i = 0; i < key_length; ++i) {
        const uint32_t r = log_mix::below(30);
        log.keys.push_back(r < 26 ? static_cast<char>('A' + r) : static_cast<char>('0' + r - 26));
      }
      log.bands.push_back(static_cast<uint8_t>(log_mix::pick_band()));
    }
  }
  return log;
}

// A fresh run's entries.
void make_entries(bool all_bands, uint16_t key_length) {
  const drawn_log& log = drawn(key_length);
  release_run();
  reset_settings();
  settings.all_bands = all_bands;
  settings.key_length = key_length;
  for (uint32_t n = 0; n < entry_total_made; ++n)
    new_log_entry(log.bands[n], std::string_view(log.keys.data() + size_t{n} * key_length, key_length));
}

void allocation(benchmark::State& state, bool all_bands, uint16_t key_length) {
  for (auto _ : state) {
    state.PauseTiming();
    make_entries(all_bands, key_length);
    state.ResumeTiming();
    allocate_all();
    benchmark::DoNotOptimize(entry_letter(entry_ref{0, 0}));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entry_total_made);
  release_run();
}

void per_band(benchmark::State& state) { allocation(state, false, 2); }
void all_bands(benchmark::State& state) { allocation(state, true, 2); }
void per_band_six(benchmark::State& state) { allocation(state, false, 6); }
void all_bands_six(benchmark::State& state) { allocation(state, true, 6); }

// Making the entries, as the reader does for each data line: the key's letters
// into the band's records and the band into the file-order list.
void making_entries(benchmark::State& state, uint16_t key_length) {
  for (auto _ : state) make_entries(false, key_length);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entry_total_made);
  release_run();
}

void making_entries(benchmark::State& state) { making_entries(state, 2); }
void making_entries_six(benchmark::State& state) { making_entries(state, 6); }

}  // namespace

BENCHMARK(per_band)->Unit(benchmark::kMillisecond);
BENCHMARK(all_bands)->Unit(benchmark::kMillisecond);
BENCHMARK(per_band_six)->Unit(benchmark::kMillisecond);
BENCHMARK(all_bands_six)->Unit(benchmark::kMillisecond);
BENCHMARK(making_entries)->Unit(benchmark::kMillisecond);
BENCHMARK(making_entries_six)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
