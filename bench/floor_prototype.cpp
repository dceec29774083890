// The floor: the plainest program that does a run's job on a generated log, to show
// what the machine allows. It is a measuring tool of the benchmark only: it is never
// installed, and it is not a second implementation of letsel's rules for users.
// It knows the narrow layout of bench/make_log's CR LF logs and nothing else, and
// stops with an error on any other log.
//
//   floor_prototype FILE
//
// One read() of 1 MiB at a time, lines found by memchr; for each data line the key's
// two characters (the last two of the word at position 13) and a band from the
// frequency field at 57 through a small hash, kept as a 16-bit record. Then letters
// per band, scarcest first (a plain greedy, not letsel's scheduler). Meanwhile a
// second thread fills an unnamed file in FILE's directory with the kernel's copy of
// FILE, a megabyte at a time, starting each piece's writeback. The letters go into it
// at position 56 by pwrite; it is synced, FILE is renamed to its backup name ("$" for
// its first character), the new file is linked under FILE's name and the directory is
// synced. Exit status 0, or 1 with a message.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "replace_names.h"

namespace {

constexpr size_t chunk = 1 << 20;
constexpr size_t longest_line = 255;
constexpr size_t key_at = 13;
constexpr size_t letter_at = 56;
constexpr size_t band_at = 57;
constexpr int bands = 12;
constexpr int letters = 26;
constexpr uint16_t no_letter = 31;
// The offset of every data line whose number is a multiple of this, so that a
// chosen line can be found again without keeping every line's place.
constexpr uint32_t mark_every = 32;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "floor_prototype: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void die_errno(const std::string& what) { die(what + ": " + std::strerror(errno)); }

[[noreturn]] void not_generated(uint64_t offset, const char* why) {
  die("not a generated narrow CR LF log (" + std::string(why) + ", the line at byte " + std::to_string(offset) + ")");
}

// The band names as the generator writes them: right-aligned in the four columns
// from 57, read as one little-endian word.
constexpr const char* band_fields[bands] = {" 1.9", " 3.5", "   7", "  14", "  21", "  28",
                                            "  50", " 144", " 430", "1200", "2400", "5600"};

uint32_t load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

struct band_hash {
  uint32_t multiplier = 0;
  uint32_t field[32];
  uint8_t band[32];

  int slot(uint32_t v) const { return static_cast<int>((v * multiplier) >> 27); }

  // Finds a multiplier under which the twelve fields take twelve slots.
  band_hash() {
    for (uint32_t m = 0x9E3779B1u;; m += 2) {
      multiplier = m;
      std::fill(std::begin(band), std::end(band), static_cast<uint8_t>(0xFF));
      bool clash = false;
      for (int b = 0; b < bands && !clash; ++b) {
        const int s = slot(load4(band_fields[b]));
        if (band[s] != 0xFF) clash = true;
        field[s] = load4(band_fields[b]);
        band[s] = static_cast<uint8_t>(b);
      }
      if (!clash) return;
    }
  }

  int find(const char* p) const {
    const uint32_t v = load4(p);
    const int s = slot(v);
    return band[s] != 0xFF && field[s] == v ? band[s] : -1;
  }
};

uint16_t letter_of(unsigned char c) {
  const unsigned upper = static_cast<unsigned>(c | 0x20) - 'a';
  return upper < letters ? static_cast<uint16_t>(upper) : no_letter;
}

// The end of the word that starts at position 13: the first blank or slash.
size_t word_end(const char* line, size_t length) {
  size_t at = key_at;
#if defined(__SSE2__)
  if (length >= key_at + 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + key_at));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'))));
    if (mask != 0) return key_at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    at += 16;
  }
#endif
  while (at < length && line[at] != ' ' && line[at] != '/') ++at;
  return at;
}

// The CRs in a run of bytes.
size_t count_cr(const char* p, size_t n) {
  size_t count = 0, i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  auto crs = [&](size_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), cr);
  };
  while (n - i >= 64) {
    // Each byte of the sum counts up to 4 a step: 63 steps stay below 256.
    __m128i sum = _mm_setzero_si128();
    for (int k = 0; k < 63 && n - i >= 64; ++k, i += 64) {
      sum = _mm_sub_epi8(sum, _mm_add_epi8(_mm_add_epi8(crs(i), crs(i + 16)), _mm_add_epi8(crs(i + 32), crs(i + 48))));
    }
    const __m128i wide = _mm_sad_epu8(sum, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(wide)) + static_cast<size_t>(_mm_extract_epi16(wide, 4));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\r';
  return count;
}

struct parse_state {
  band_hash hash;
  std::vector<uint16_t> records;  // band | first letter << 4 | second letter << 9
  std::vector<uint64_t> marks;    // the offset of every mark_every-th data line
};

// Parses the complete lines of text[0, n), which starts at file offset base; returns
// how many bytes they take.
size_t parse_lines(parse_state& state, const char* text, size_t n, uint64_t base) {
  const char* line = text;
  const char* const end = text + n;
  size_t lines = 0;
  for (;;) {
    const char* lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (lf == nullptr) break;
    const size_t length = static_cast<size_t>(lf - line) + 1;
    const uint64_t offset = base + static_cast<uint64_t>(line - text);
    if (length > longest_line || length < 2 || lf[-1] != '\r') not_generated(offset, "line length or end");
    ++lines;
    if (line[0] == 'm') {
      if (length - 1 > 80) not_generated(offset, "a wide mode line");
      line = lf + 1;
      continue;
    }
    if (length < band_at + 6) not_generated(offset, "a short data line");
    const int band = state.hash.find(line + band_at);
    const char after = line[band_at + 4];
    if (band < 0 || (after >= '0' && after <= '9') || after == '.') not_generated(offset, "the frequency field");
    if (line[letter_at] != ' ') not_generated(offset, "a letter already written");
    const size_t word = word_end(line, length - 2);
    const uint16_t last = letter_of(static_cast<unsigned char>(line[word - 1]));
    const uint16_t before = letter_of(static_cast<unsigned char>(line[word - 2]));
    if (state.records.size() % mark_every == 0) state.marks.push_back(offset);
    state.records.push_back(static_cast<uint16_t>(band | last << 4 | before << 9));
    line = lf + 1;
  }
  const size_t used = static_cast<size_t>(line - text);
  // CR LF lines with no other CR: one CR a line.
  if (count_cr(text, used) != lines) not_generated(base, "a CR inside a line, in the megabyte");
  return used;
}

struct chosen {
  uint32_t entry;
  char letter;
};

// Per band, the letters with the fewest holders first, each to its first holder in
// file order that has no letter yet. A letter's first 26 holders are enough: at most
// 25 of them can have taken another letter.
std::vector<chosen> allocate(const std::vector<uint16_t>& records) {
  static uint32_t holders[bands][letters];
  static uint32_t first[bands][letters][letters];
  for (uint32_t i = 0; i < records.size(); ++i) {
    const uint16_t r = records[i];
    const int band = r & 15;
    const int a = r >> 4 & 31, b = r >> 9 & 31;
    if (a != no_letter) {
      const uint32_t n = holders[band][a]++;
      if (n < letters) first[band][a][n] = i;
    }
    if (b != no_letter && b != a) {
      const uint32_t n = holders[band][b]++;
      if (n < letters) first[band][b][n] = i;
    }
  }
  std::vector<chosen> out;
  for (int band = 0; band < bands; ++band) {
    int order[letters];
    for (int l = 0; l < letters; ++l) order[l] = l;
    std::stable_sort(order, order + letters, [&](int x, int y) { return holders[band][x] < holders[band][y]; });
    const size_t band_start = out.size();
    for (int l : order) {
      const uint32_t n = std::min<uint32_t>(holders[band][l], letters);
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t entry = first[band][l][k];
        bool taken = false;
        for (size_t c = band_start; c < out.size() && !taken; ++c) taken = out[c].entry == entry;
        if (!taken) {
          out.push_back({entry, static_cast<char>('A' + l)});
          break;
        }
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const chosen& x, const chosen& y) { return x.entry < y.entry; });
  return out;
}

void copy_log(int from, int to, uint64_t size, int* error) {
  for (uint64_t done = 0; done < size;) {
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, std::min<uint64_t>(chunk, size - done), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : EIO;
      return;
    }
    sync_file_range(to, static_cast<off_t>(done), n, SYNC_FILE_RANGE_WRITE);
    done += static_cast<uint64_t>(n);
  }
}

// Writes each chosen entry's letter into its line of the new file, finding the line
// from the nearest mark before it.
void write_letters(int from, int to, const parse_state& state, const std::vector<chosen>& picks) {
  static char block[(mark_every + 8) * longest_line];  // room for mode lines among them
  uint32_t loaded = UINT32_MAX;
  ssize_t got = 0;
  for (const chosen& pick : picks) {
    const uint32_t mark = pick.entry / mark_every;
    if (mark != loaded) {
      got = pread(from, block, sizeof block, static_cast<off_t>(state.marks[mark]));
      if (got < 0) die_errno("read again");
      loaded = mark;
    }
    const char* line = block;
    const char* const end = block + got;
    for (uint32_t entry = mark * mark_every;;) {
      if (line >= end) die("a chosen line is not where it was");
      const char* lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
      if (lf == nullptr) die("a chosen line is not where it was");
      if (line[0] != 'm') {
        if (entry == pick.entry) break;
        ++entry;
      }
      line = lf + 1;
    }
    const off_t at = static_cast<off_t>(state.marks[mark] + static_cast<uint64_t>(line - block) + letter_at);
    if (pwrite(to, &pick.letter, 1, at) != 1) die_errno("write a letter");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_prototype FILE\n");
    return 2;
  }
  const std::string file = argv[1];
  replace_names names;
  if (!names_beside(file, names)) die(file + " names no file");
  const std::string& directory = names.directory;
  const std::string& backup = names.backup;

  const int from = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) die_errno("open " + file);
  struct stat st;
  if (fstat(from, &st) != 0) die_errno("stat " + file);
  const int to = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, st.st_mode & 07777);
  if (to < 0) die_errno("create an unnamed file in " + directory);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The copy reads by its own offset of a descriptor of its own.
  const int copy_from = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (copy_from < 0) die_errno("open " + file);
  int copy_error = 0;
  std::thread copier(copy_log, copy_from, to, size, &copy_error);

  parse_state state;
  state.records.reserve(size / 48 + 16);
  std::vector<char> buffer(chunk + longest_line);
  size_t held = 0;
  uint64_t base = 0;
  for (;;) {
    const ssize_t n = read(from, buffer.data() + held, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die_errno("read " + file);
    if (n == 0) break;
    const size_t have = held + static_cast<size_t>(n);
    if (std::memchr(buffer.data() + held, 0x1A, static_cast<size_t>(n)) != nullptr)
      not_generated(base, "a Ctrl-Z, in the megabyte");
    const size_t used = parse_lines(state, buffer.data(), have, base);
    held = have - used;
    if (held > longest_line) not_generated(base + used, "a line too long");
    std::memmove(buffer.data(), buffer.data() + used, held);
    base += used;
  }
  if (held != 0) not_generated(base, "a last line without its line feed");

  const std::vector<chosen> picks = allocate(state.records);
  copier.join();
  if (copy_error != 0) {
    errno = copy_error;
    die_errno("copy " + file);
  }
  write_letters(from, to, state, picks);
  if (fsync(to) != 0) die_errno("sync the new log");
  if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EEXIST) die_errno("rename " + file);
    if (unlink(file.c_str()) != 0) die_errno("remove " + file);  // an older backup stays
  }
  const std::string self = "/proc/self/fd/" + std::to_string(to);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) != 0)
    die_errno("link the new log as " + file);
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) die_errno("sync " + directory);
  return 0;
}
