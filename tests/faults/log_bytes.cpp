/*
 * Makes repeatable test logs and judges what a run left on disk. The sample logs serve as input;
 * once a run has stopped, the directory's contents are read whole into memory, and the rewritten
 * log is walked beside the model's pieces of the input, up to the first mismatch. Results come
 * back as plain values and strings, so a test can compare them and put them in its failure
 * message.
 */
#include "faults/log_bytes.h"

#include <algorithm>
#include <random>

#include "support/log_model.h"
#include "support/process.h"

namespace faults {

// One generator makes every choice in a fixed order, so a seed gives the same log each time;
// adding, dropping or moving a draw changes all that follows. Callsigns have five or six
// characters.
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

std::string rewrite_fault(const std::string& input, const std::string& output, bool all_bands) {
  const test_support::log_model m = test_support::model_log(input);
  bool given[band_total][26] = {};
  // Offset in output, counted apart from the input because line ends can grow: the piece "m\n" has
  // a body of 1 and takes 3 bytes of output.
  size_t at = 0;
  for (size_t n = 0; n < m.pieces.size(); ++n) {
    const test_support::log_piece& p = m.pieces[n];
    const std::string_view piece = m.piece(p);
    const bool has_lf = piece.back() == '\n';
    const size_t body = piece.size() - (has_lf ? 1 : 0);
    const std::string where = "piece " + std::to_string(n) + ": ";
    // Keeps output[at + i] in range below, and at never past the end, which the subtraction after
    // the loop relies on.
    if (output.size() < at + body + (has_lf ? 2 : 0)) return where + "output ends early";
    for (size_t i = 0; i < body; ++i) {
      const char got = output[at + i];
      if (p.data && i == test_support::letter_column) {
        // A blank passes whatever the input held here, and uses up no letter.
        if (got == ' ') continue;
        if (got < 'A' || got > 'Z') return where + "written byte is not a letter";
        const size_t frequency = test_support::columns_of(p.wide).frequency_column;
        // The clamp gives band_of an empty view for a short line, where substr would otherwise
        // throw. With all_bands the whole log shares row 0.
        const int band = all_bands ? 0 : test_support::band_of(piece.substr(std::min(frequency, piece.size())));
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

dir_state read_state(const std::string& directory) { return read_state(directory, log_name, backup_name); }

// The names are read one after another, not as a snapshot, so the run must have ended first.
dir_state read_state(const std::string& directory, const std::string& log, const std::string& backup) {
  dir_state s;
  s.log = test_support::read_file(directory + "/" + log);
  s.temporary = test_support::read_file(directory + "/" + temporary_name);
  s.backup = test_support::read_file(directory + "/" + backup);
  for (const std::string& name : test_support::list_dir(directory))
    if (name != log && name != temporary_name && name != backup) s.other_files = true;
  return s;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// dir_state.
void PrintTo(const dir_state& state, std::ostream* out) {
  auto size = [](const std::string& bytes) {
    return bytes == "<missing>" ? std::string("missing") : std::to_string(bytes.size()) + " bytes";
  };
  *out << "{log " << size(state.log) << ", temporary " << size(state.temporary) << ", backup "
       << size(state.backup) << (state.other_files ? ", other files" : "") << "}";
}

// Contents matching neither known log, such as a half-written log or an older backup, show as a
// size.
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
