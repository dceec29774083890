// Writes a contest log of any size in letsel's fixed columns, for the benchmark and
// for comparing two builds of the program.
//
//   make_log LINES [--wide] [--switch] [--lf] [--lone-cr] [--rough] [--seed N] > LOG.TXT
//
// LINES data lines follow one mode line, with a short mode line (a mode change)
// now and then. The callsign stands at position 13, the letter column at 56 is
// blank, and the band follows at 57, drawn from the band mix of a typical HF
// contest weekend with a little VHF and UHF. --wide opens with a mode line of more
// than 80 characters and writes the wide layout (N at 61, M at 92, band at 99);
// --switch writes the narrow layout for the first half and switches in the middle.
// --lf ends lines with LF alone instead of CR LF. --lone-cr puts a CR that ends no
// line into one line in fifty, where it moves no column (the rest of the log
// unchanged). --rough mixes in what real logs also hold: lower-case callsigns,
// tabs after the callsign, letters left in the letter column by an earlier run,
// stray CRs, lines longer than 255 characters. The same arguments always give the
// same file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log_mix.h"

namespace {

constexpr const char* prefixes[] = {
    "JA", "JH", "JR", "JE", "JF", "JG", "JI", "JJ", "JK", "JL", "JM", "JN", "JO", "JP",
    "JQ", "JS", "7K", "7L", "7M", "7N", "8J", "8N", "K",  "W",  "N",  "AA", "KB", "KD",
    "WA", "VE", "VA", "DL", "DK", "G",  "M",  "F",  "I",  "EA", "UA", "RA", "RW", "SP",
    "OK", "HA", "YO", "LZ", "9A", "S5", "OH", "SM", "LA", "OZ", "PA", "ON", "HB", "OE",
    "VK", "ZL", "BY", "BG", "BV", "HL", "DS", "DU", "YB", "9M", "HS", "VU", "PY", "LU",
    "CE", "XE", "ZS", "4X", "A6", "UN", "EW", "UR", "YL", "LY", "ES", "CT", "EI", "GM"};

constexpr const char* modes[] = {"CW", "SSB", "FM", "RTTY"};

using log_mix::below;
using log_mix::rng_state;

std::string make_callsign(bool rough) {
  std::string call = prefixes[below(sizeof prefixes / sizeof prefixes[0])];
  call += static_cast<char>('0' + below(10));
  const uint32_t suffix = call[0] == 'J' || call[0] == '7' || call[0] == '8' ? 3 : 1 + below(3);
  for (uint32_t i = 0; i < suffix; ++i) call += static_cast<char>('A' + below(26));
  if (below(40) == 0) call += below(2) == 0 ? "/P" : "/1";
  if (rough && below(30) == 0)
    for (char& c : call)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return call;
}

void pad_to(std::string& line, size_t column) {
  if (line.size() < column) line.append(column - line.size(), ' ');
}

void right_aligned(std::string& line, const std::string& text, size_t end) {
  pad_to(line, end - text.size());
  line += text;
}

std::string data_line(uint64_t n, bool wide, bool rough, bool lone_cr) {
  char stamp[32];
  const uint64_t minute = n / 3;
  std::snprintf(stamp, sizeof stamp, "%02u-%02u %02u%02u", 5u,
                static_cast<unsigned>(25 + minute / 1440 % 3),
                static_cast<unsigned>(minute / 60 % 24), static_cast<unsigned>(minute % 60));
  std::string line = stamp;
  pad_to(line, 13);
  line += make_callsign(rough);
  if (rough && below(100) == 0) line += '\t';

  char sent[32], received[16];
  std::snprintf(sent, sizeof sent, "599 %03u", static_cast<unsigned>(n % 1000 + 1));
  std::snprintf(received, sizeof received, "%u", static_cast<unsigned>(below(2000) + 1));
  const size_t n_column = wide ? 61 : 40;
  const size_t m_column = wide ? 92 : 50;
  const size_t letter_column = wide ? 98 : 56;
  const size_t frequency_column = wide ? 99 : 57;
  pad_to(line, n_column);
  line += sent;
  pad_to(line, m_column);
  right_aligned(line, received, m_column + 5);
  pad_to(line, letter_column);
  if (rough && below(10) == 0) line += static_cast<char>('A' + below(26));
  pad_to(line, frequency_column);
  right_aligned(line, log_mix::band_mix[log_mix::pick_band()].name, frequency_column + 4);
  line += "  ";
  line += modes[n / 5000 % (sizeof modes / sizeof modes[0])];
  if ((rough || lone_cr) && below(50) == 0) {
    // A stray CR inside the mode, where it moves no column.
    std::string with_cr = line.substr(0, line.size() - 1);
    with_cr += '\r';
    with_cr += line.back();
    line = with_cr;
  }
  if (rough && below(200) == 0) {
    // A line too long for one piece: the next entry follows after 255 characters.
    pad_to(line, 255);
    line += data_line(n + 1, wide, false, false);
  }
  return line;
}

std::string wide_mode_line() {
  std::string line = "m CONTEST LOG  wide layout: date time, callsign, sent report and number,";
  line += " received number, letter, band, mode";
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_log LINES [--wide] [--switch] [--lf] [--lone-cr] [--rough] [--seed N]\n");
    return 2;
  }
  const uint64_t lines = std::strtoull(argv[1], nullptr, 10);
  bool wide = false, switch_half = false, rough = false, lone_cr = false;
  const char* eol = "\r\n";
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wide") == 0) wide = true;
    else if (std::strcmp(argv[i], "--switch") == 0) switch_half = true;
    else if (std::strcmp(argv[i], "--lf") == 0) eol = "\n";
    else if (std::strcmp(argv[i], "--rough") == 0) rough = true;
    else if (std::strcmp(argv[i], "--lone-cr") == 0) lone_cr = true;
    else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
      rng_state ^= std::strtoull(argv[++i], nullptr, 10) * 0x100000001B3ull;
    else {
      std::fprintf(stderr, "make_log: unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  static char out[1 << 20];
  std::setvbuf(stdout, out, _IOFBF, sizeof out);
  std::fputs(wide ? wide_mode_line().c_str() : "m CONTEST LOG  narrow layout", stdout);
  std::fputs(eol, stdout);
  for (uint64_t n = 0; n < lines; ++n) {
    if (switch_half && !wide && n == lines / 2) {
      wide = true;
      std::fputs(wide_mode_line().c_str(), stdout);
      std::fputs(eol, stdout);
    } else if (n % 5000 == 4999) {
      std::fputs("m ", stdout);
      std::fputs(modes[(n + 1) / 5000 % (sizeof modes / sizeof modes[0])], stdout);
      std::fputs(eol, stdout);
    }
    std::fputs(data_line(n, wide, rough, lone_cr).c_str(), stdout);
    std::fputs(eol, stdout);
  }
  if (std::fflush(stdout) != 0) return 1;
  return 0;
}
