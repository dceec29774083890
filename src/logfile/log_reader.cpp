#include "logfile/log_reader.h"

#include "base/errors.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/column_spec.h"
#include "logfile/log_entry.h"
#include "logfile/new_log.h"
#include "logfile/text_file.h"

namespace {

constexpr size_t max_frequency_token = 6;

bool is_frequency_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// A token of up to six characters as one number, its bytes in order; no two
// tokens give the same number, since none of their bytes is zero.
constexpr uint64_t token_code(std::string_view token) {
  uint64_t code = 0;
  for (char c : token) code = code << 8 | static_cast<unsigned char>(c);
  return code;
}

struct band_codes {
  uint64_t of[band_total];
};

constexpr band_codes codes_of_bands() {
  band_codes codes{};
  for (int b = 0; b < band_total; ++b) codes.of[b] = token_code(band_table[b]);
  return codes;
}

constexpr band_codes band_code = codes_of_bands();

}  // namespace

int match_band(std::string_view text) {
  const char* const p = text.data();
  const size_t size = text.size();
  size_t i = 0;
  while (i < size && p[i] == ' ') ++i;
  const size_t start = i;
  uint64_t token = 0;
  while (i < size && i - start < max_frequency_token && is_frequency_char(p[i]))
    token = token << 8 | static_cast<unsigned char>(p[i++]);
  // An empty token is 0, which no band name gives.
  for (int band = 0; band < band_total; ++band)
    if (token == band_code.of[band]) return band;
  return -1;
}

uint8_t classify_frequency(std::string_view text) {
  const int band = match_band(text);
  if (band < 0) fail(code::frequency);
  return static_cast<uint8_t>(band);
}

// True when the write specifier's position moves with the layout, so that a
// switch part-way moves the write positions of the lines before it.
bool write_position_follows_layout() {
  const column_spec w = settings.write_spec;
  return w >= 256 && (w & (spec_m_base | spec_n_base)) != 0;
}

void read_log(const char* path, file_stamp* as_read, bool make_new_log) {
  file_stamp opened;
  const int handle = io->open_read(path, &opened);
  if (handle < 0) fail(code::file_missing);
  open_text_input(handle, opened.size);
  if (make_new_log) begin_new_log(path, handle, opened);
  bool data_lines_read = false;

  std::string_view line;
  char key[max_key_length];
  int16_t positions[max_key_length];
  while (read_piece(line)) {
    if (is_mode_line(line)) {
      if (is_long_mode_line(line)) {
        if (data_lines_read && write_position_follows_layout() && settings.layout.frequency_column != wide_layout.frequency_column)
          give_up_new_log();
        use_wide_layout();
      }
      if (making_new_log()) new_log_piece(line, last_piece_as_raw(), false, -1);
      continue;
    }
    data_lines_read = true;
    const int key_length = settings.key_length;
    resolve_columns(line, settings.key_specs, key_length, positions, settings.layout);
    for (int i = 0; i < key_length; ++i) {
      const int p = positions[key_length - 1 - i];
      key[i] = (p >= 0 && static_cast<size_t>(p) < line.size()) ? line[static_cast<size_t>(p)] : ' ';
    }
    const auto frequency_column = static_cast<size_t>(settings.layout.frequency_column);
    if (line.size() <= frequency_column) fail(code::file_format);
    const uint8_t band = classify_frequency(line.substr(frequency_column));
    new_log_entry(band, std::string_view(key, static_cast<size_t>(key_length)));
    if (making_new_log())
      new_log_piece(line, last_piece_as_raw(), true,
                    // A plain position, the common write specifier, needs no look at the line.
                    settings.write_spec < 256 ? settings.write_spec
                                              : resolve_column(line, settings.write_spec, settings.layout));
  }
  const bool failed = text_input_failed();
  // Another program may have written to the log while it was read: the entries
  // would then not match the file that becomes the pre-run copy. The file must
  // be the one opened, unchanged, and, unless a Ctrl-Z ended the text, exactly
  // as long as what was read.
  file_stamp read_whole;
  const bool stamped = !failed && io->stamp(handle, &read_whole);
  if (failed || !stamped) fail(code::disk_io);
  if (!same_file_unchanged(opened, read_whole) || (!text_input_cut() && text_input_bytes() != read_whole.size))
    fail(code::file_node_inconsistency);
  if (as_read != nullptr) *as_read = read_whole;
  // The system's copy reads the log too: it ends before the log is closed.
  if (making_new_log()) end_new_log_text();
  close_text_input();
}
