// The scan that finds the line ends of many lines at once: over blocks of 64
// bytes, the places of every line feed, and of those that end a CR LF, as bits
// (a CR just before the first block counts for nothing), and where the first
// byte stands that no common line holds (a CR not followed by a line feed, or a
// Ctrl-Z). The text input (logfile/text_file.cpp) cuts a batch of common lines
// out of what it finds.
//
// The scan is chosen when the program starts: AVX2 where the processor has it,
// SSE2 on any other x86-64 processor, plain code elsewhere (and in a build with
// LETSEL_PLAIN_SCAN defined). Every kind finds the same bits.
// Always: a scan reads whole blocks, and one byte past the last of them, so the
// caller gives it that much room past its text; what lies there is never told.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t scan_block = 64;
// The most blocks one scan looks at: 4 KiB, room for 64 lines of the common
// length.
constexpr size_t scan_blocks_most = 64;
// The bytes a scan may read past the text it is given.
constexpr size_t scan_room = scan_block;

struct line_marks {
  uint64_t lf[scan_blocks_most];  // bit i of block b: byte 64 b + i is a line feed
  uint64_t cr_lf[scan_blocks_most];  // and a line feed right after a CR
  size_t blocks;                  // blocks scanned
  // The first byte that is a Ctrl-Z or a CR not followed by a line feed, or
  // 64 blocks when there is none in the blocks scanned. The scan ends with the
  // block that holds it.
  size_t stop;
};

// Scans blocks of 64 bytes from from, at most most of them, ending early after
// the block that holds the first stop byte, or once enough blocks hold
// lines_wanted line feeds. With to not null, copies every block scanned there in
// the same pass.
void scan_lines(const char* from, size_t most, size_t lines_wanted, char* to, line_marks& marks);

enum class scan_kind : uint8_t { plain, sse2, avx2 };

// The kind the scan runs as.
scan_kind line_scan_kind();

// Whether this build on this processor can run the scan as kind.
bool line_scan_available(scan_kind kind);

// For tests and measurements: runs the scan as kind from now on; false, with
// nothing changed, where it is not available.
bool use_line_scan(scan_kind kind);
