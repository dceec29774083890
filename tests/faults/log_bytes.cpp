#include "faults/log_bytes.h"

#include <cstring>
#include <random>
#include <vector>

#include "support/process.h"
#include "support/table_code.h"

namespace faults {

namespace {

constexpr size_t write_position = 56;
constexpr size_t frequency_column = 57;
constexpr size_t piece_length = 255;

const char* const bands[] = {"1.9", "3.5", "7", "14", "21", "28", "50", "144", "430", "1200", "2400", "5600"};

// The band index of a data line's frequency field, as the reader finds it; -1 for
// none.
int band_of(const std::string& piece, size_t frequency) {
  size_t i = frequency;
  while (i < piece.size() && piece[i] == ' ') ++i;
  const size_t start = i;
  while (i < piece.size() && i - start < 6 && ((piece[i] >= '0' && piece[i] <= '9') || piece[i] == '.')) ++i;
  const std::string token = piece.substr(start, i - start);
  for (int b = 0; b < 12; ++b)
    if (token == bands[b]) return b;
  return -1;
}

// The text after CR removal and the Ctrl-Z cut, as the reader sees it.
std::string reader_text(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (c == 0x1A) break;
    if (c != '\r') out.push_back(c);
  }
  return out;
}

// The pieces of a text, cut as the reader cuts them.
std::vector<std::string> pieces_of(const std::string& text) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < text.size()) {
    const size_t window = std::min(piece_length, text.size() - at);
    const size_t lf = text.find('\n', at);
    const size_t length = (lf != std::string::npos && lf < at + window) ? lf - at + 1 : window;
    pieces.push_back(text.substr(at, length));
    at += length;
  }
  return pieces;
}

}  // namespace

std::string data_line(const std::string& call, const std::string& band) {
  std::string line = "0101 1200    " + call;
  line.resize(40, ' ');
  line += "599";
  line.resize(50, ' ');
  line += "599";
  line.resize(frequency_column, ' ');
  line += band + " CW";
  return line;
}

std::string sample_log(int lines, uint32_t seed) {
  std::mt19937 random(seed);
  const char* const used_bands[] = {"7", "14", "21", "28", "144"};
  std::string out = "mode narrow\r\n";
  for (int i = 0; i < lines; ++i) {
    if (random() % 5 == 0) out += "m\r\n";
    std::string call = "J";
    call += static_cast<char>('A' + random() % 26);
    call += static_cast<char>('0' + random() % 10);
    const int letters = 2 + static_cast<int>(random() % 2);
    for (int k = 0; k < letters; ++k) call += static_cast<char>('A' + random() % 26);
    out += data_line(call, used_bands[random() % 5]) + "\r\n";
  }
  return out;
}

std::string text_mode(const std::string& bytes) {
  std::string out;
  for (char c : reader_text(bytes)) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string rewrite_fault(const std::string& input, const std::string& output, bool all_bands) {
  const std::vector<std::string> pieces = pieces_of(reader_text(input));
  // The layout in force at the end of reading decides every position.
  size_t frequency = frequency_column;
  for (const std::string& p : pieces)
    if (p[0] == 'm' && p.size() > 80) frequency = 99;
  bool given[12][26] = {};
  size_t at = 0;
  for (size_t n = 0; n < pieces.size(); ++n) {
    const std::string& piece = pieces[n];
    const bool has_lf = piece.back() == '\n';
    const size_t body = piece.size() - (has_lf ? 1 : 0);
    const std::string where = "piece " + std::to_string(n) + ": ";
    if (output.size() < at + body + (has_lf ? 2 : 0)) return where + "output ends early";
    for (size_t i = 0; i < body; ++i) {
      const char got = output[at + i];
      if (piece[0] != 'm' && i == write_position) {
        if (got == ' ') continue;
        if (got < 'A' || got > 'Z') return where + "written byte is not a letter";
        const int band = all_bands ? 0 : band_of(piece, frequency);
        if (band < 0) return where + "letter on a line without a band";
        if (given[band][got - 'A']) return where + "letter " + std::string(1, got) + " given twice";
        given[band][got - 'A'] = true;
      } else if (got != piece[i]) {
        return where + "byte " + std::to_string(i) + " changed";
      }
    }
    at += body;
    if (has_lf) {
      if (output.compare(at, 2, "\r\n") != 0) return where + "line end is not CR LF";
      at += 2;
    }
  }
  if (at != output.size()) return "output has " + std::to_string(output.size() - at) + " bytes too many";
  return "";
}

bool is_table_message(const std::string& err, int code) { return table_code(err) == code; }

int table_code(const std::string& err) { return test_support::table_code(err); }

dir_state read_state(const std::string& directory) {
  dir_state s;
  s.log = test_support::read_file(directory + "/" + log_name);
  s.temporary = test_support::read_file(directory + "/" + temporary_name);
  s.backup = test_support::read_file(directory + "/" + backup_name);
  for (const std::string& name : test_support::list_dir(directory))
    if (name != log_name && name != temporary_name && name != backup_name) s.other_files = true;
  return s;
}

void PrintTo(const dir_state& state, std::ostream* out) {
  auto size = [](const std::string& bytes) {
    return bytes == "<missing>" ? std::string("missing") : std::to_string(bytes.size()) + " bytes";
  };
  *out << "{log " << size(state.log) << ", temporary " << size(state.temporary) << ", backup "
       << size(state.backup) << (state.other_files ? ", other files" : "") << "}";
}

std::string describe(const dir_state& state, const std::string& pre_run, const std::string& rewritten) {
  auto one = [&](const char* name, const std::string& bytes) {
    std::string d = std::string(name) + "=";
    if (bytes == "<missing>") return d + "missing";
    if (bytes == pre_run) return d + "pre-run";
    if (bytes == rewritten) return d + "rewritten";
    return d + std::to_string(bytes.size()) + " bytes";
  };
  return one("log", state.log) + " " + one("temporary", state.temporary) + " " +
         one("backup", state.backup) + (state.other_files ? " +other files" : "");
}

}  // namespace faults
