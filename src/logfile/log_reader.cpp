#include "logfile/log_reader.h"

#include "logfile/column_spec.h"
#include "logfile/log_entry.h"
#include "logfile/text_file.h"
#include "run/errors.h"
#include "run/file_io.h"
#include "run/settings.h"

namespace {

constexpr size_t long_mode_line = 80;
constexpr size_t max_frequency_token = 6;

bool is_frequency_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

uint8_t classify_frequency(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const size_t start = i;
  while (i < text.size() && i - start < max_frequency_token && is_frequency_char(text[i])) ++i;
  const std::string_view token = text.substr(start, i - start);
  for (uint8_t band = 0; band < band_total; ++band) {
    if (token == band_table[band]) {
      ++band_count[band];
      return band;
    }
  }
  fail(22);
}

void read_log(const char* path) {
  uint32_t mode_bits = 0;
  const int handle = io->open_read(path, &mode_bits);
  if (handle < 0) fail(11);
  open_text_input(handle);

  std::string_view line;
  char key[max_key_length];
  while (read_piece(line)) {
    if (line[0] == 'm') {
      if (line.size() > long_mode_line) use_wide_layout();
      continue;
    }
    const int key_length = settings.key_length;
    for (int i = 0; i < key_length; ++i) {
      const int p = resolve_column(line, settings.key_specs[key_length - 1 - i]);
      key[i] = (p >= 0 && static_cast<size_t>(p) < line.size()) ? line[static_cast<size_t>(p)] : ' ';
    }
    const auto frequency_column = static_cast<size_t>(settings.frequency_column);
    if (line.size() <= frequency_column) fail(21);
    const uint8_t band = classify_frequency(line.substr(frequency_column));
    new_log_entry(band, std::string_view(key, static_cast<size_t>(key_length)));
  }
  const bool failed = text_input_failed();
  close_text_input();
  if (failed) fail(10);
}
