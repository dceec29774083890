// The one place where the line feeds, CRs and Ctrl-Zs of the text are found,
// over blocks of 64 bytes, as bits. Two questions:
//   scan_lines: the line ends of many lines at once: every line feed, those that
//     end a CR LF (a CR just before the first block counts for nothing), and
//     where the first byte stands that no common line holds (a CR not followed by
//     a line feed). Its text holds no Ctrl-Z: the text input
//     (logfile/text_file.cpp), the one that asks it, cuts each read at the first
//     (text_before_ctrl_z), so the scan does not look for one. The text input
//     cuts its common lines out of what it finds, one or a batch of them, and
//     judges the text ahead with it.
//   mark_bytes: every line feed, CR and Ctrl-Z, for the converter.
// And find_mark, the first of one of them, for the rare text neither serves.
//
// The kind is chosen once, when the program first scans: AVX2 where the
// processor has it, SSE2 on any other x86-64 processor, plain code elsewhere and
// in a build with LETSEL_PLAIN_SCAN defined, which then holds no vector code at
// all. Every kind finds the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The byte that ends the text: nothing from it on is read.
constexpr char ctrl_z = 0x1A;

constexpr size_t scan_block = 64;
// The most blocks one scan looks at: 4 KiB, room for 64 lines of the common
// length.
constexpr size_t scan_blocks_most = 64;
// The bytes a scan may read past the text it is given: scan_lines reads whole
// blocks and one byte past the last of them, so the caller gives it that much
// room past its text; what lies there is never told.
constexpr size_t scan_room = scan_block;

struct line_marks {
  uint64_t lf[scan_blocks_most];  // bit i of block b: byte 64 b + i is a line feed
  uint64_t cr_lf[scan_blocks_most];  // and a line feed right after a CR
  size_t blocks;                  // blocks scanned
  // The first byte that is a CR not followed by a line feed, or the end of the
  // blocks scanned when there is none in them. The scan ends with the block that
  // holds it.
  size_t stop;
};

// Scans blocks of 64 bytes from from, at most most of them, ending early after
// the block that holds the first stop byte, or once enough blocks hold
// lines_wanted line feeds. The bytes given hold no Ctrl-Z; past them, within
// the blocks, any byte may stand.
void scan_lines(const char* from, size_t most, size_t lines_wanted, line_marks& marks);

// The blocks needed for span bytes.
inline size_t blocks_for(size_t span) { return (span + scan_block - 1) / scan_block; }

struct byte_marks {
  uint64_t lf[scan_blocks_most];  // bit i of block b: byte 64 b + i is a line feed
  uint64_t cr[scan_blocks_most];  // a CR
  uint64_t z[scan_blocks_most];   // a Ctrl-Z
};

// Marks every line feed, CR and Ctrl-Z of blocks whole blocks of 64 bytes from
// from (at most scan_blocks_most), reading those bytes and no more.
void mark_bytes(const char* from, size_t blocks, byte_marks& marks);

// The first of size bytes at from that is mark (a line feed, a CR or a Ctrl-Z),
// or null: for what a scan of blocks does not serve, the few lines with CRs in
// odd places, a read's Ctrl-Z, the text after it.
inline const char* find_mark(const char* from, size_t size, char mark) {
  return static_cast<const char*>(std::memchr(from, mark, size));
}
inline char* find_mark(char* from, size_t size, char mark) {
  return static_cast<char*>(std::memchr(from, mark, size));
}

// Of size bytes of the file just read, the text: those before a Ctrl-Z, which
// ends it and everything after it. Sets *ended when a Ctrl-Z stands among them.
inline size_t text_before_ctrl_z(const char* from, size_t size, bool* ended) {
  const char* z = find_mark(from, size, ctrl_z);
  *ended = z != nullptr;
  return z == nullptr ? size : static_cast<size_t>(z - from);
}

enum class scan_kind : uint8_t { plain, sse2, avx2 };

// The kind the scan runs as.
scan_kind line_scan_kind();

// Whether this build on this processor can run the scan as kind.
bool line_scan_available(scan_kind kind);

// For tests and measurements: runs the scan as kind from now on; false, with
// nothing changed, where it is not available.
bool use_line_scan(scan_kind kind);
