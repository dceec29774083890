#include "logfile/line_scan.h"

#include <bit>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(LETSEL_PLAIN_SCAN)
#define LETSEL_X86_SCAN 1
#include <immintrin.h>
#endif

namespace {

// The bits of one block, as each kind of scan finds them.
struct block_bits {
  uint64_t lf;
  uint64_t cr;
  uint64_t z;
};

// What one block comes to for scan_lines once its bits are found: the CRs that
// end no line are stop bytes (its text holds no Ctrl-Z). cr_before is whether
// the byte before the block is a CR, 1 or 0; a CR at the block's end is carried
// into the next block in it, and that block's first bit tells whether a line
// feed follows it, so that no byte past the block is read (the last block's is
// told by end_lines). With counted, the scan also ends once lines_wanted line
// feeds are found. True when the scan ends with this block.
template <bool counted>
inline bool take_block(size_t b, const block_bits& bits, size_t lines_wanted, size_t& lines, uint64_t& cr_before,
                       line_marks& marks) {
  marks.lf[b] = bits.lf;
  // Bit i: byte i - 1 of the block (of the block before, for bit 0) is a CR.
  const uint64_t cr_after = bits.cr << 1 | cr_before;
  marks.cr_lf[b] = bits.lf & cr_after;
  const uint64_t stops = cr_after & ~bits.lf;
  if (stops != 0) {
    marks.stop = b * scan_block + static_cast<size_t>(std::countr_zero(stops)) - 1;
    marks.blocks = marks.stop / scan_block + 1;
    cr_before = 0;
    return true;
  }
  cr_before = bits.cr >> 63;
  if constexpr (counted) {
    lines += static_cast<size_t>(std::popcount(bits.lf));
    if (lines >= lines_wanted) {
      marks.blocks = b + 1;
      marks.stop = marks.blocks * scan_block;
      return true;
    }
  }
  return false;
}

// The two questions: each block's bits go to one of these, which returns true to
// end the scan there. Each kind's loop below takes it by value, so that its state
// stays in registers, and gives it back, ended set where it ended the scan. A
// taker that needs no Ctrl-Z (finds_ctrl_z false) gets none in its bits, and
// the compares for it are left out.
template <bool counted>
struct lines_taker {
  static constexpr bool finds_ctrl_z = false;
  size_t lines_wanted;
  line_marks& marks;
  size_t lines = 0;
  uint64_t cr_before = 0;
  bool ended = false;
  bool operator()(size_t b, const block_bits& bits) {
    return take_block<counted>(b, bits, lines_wanted, lines, cr_before, marks);
  }
};

// The marks once the scan of the blocks at from has ended, with what the taker
// gives back: all most blocks scanned where it did not end early, and a CR
// carried out of the last block scanned a stop byte unless a line feed follows
// it, the one byte read past the blocks.
template <bool counted>
void end_lines(const char* from, size_t most, const lines_taker<counted>& taken, line_marks& marks) {
  if (!taken.ended) {
    marks.blocks = most;
    marks.stop = most * scan_block;
  }
  if (taken.cr_before != 0 && from[marks.blocks * scan_block] != '\n')
    marks.stop = marks.blocks * scan_block - 1;
}

struct bytes_taker {
  static constexpr bool finds_ctrl_z = true;
  byte_marks& marks;
  bool ended = false;
  bool operator()(size_t b, const block_bits& bits) {
    marks.lf[b] = bits.lf;
    marks.cr[b] = bits.cr;
    marks.z[b] = bits.z;
    return false;
  }
};

template <typename Take>
Take blocks_plain(const char* from, size_t most, Take take) {
  for (size_t b = 0; b < most; ++b) {
    const char* const block = from + b * scan_block;
    block_bits bits{0, 0, 0};
    for (size_t i = 0; i < scan_block; ++i) {
      bits.lf |= static_cast<uint64_t>(block[i] == '\n') << i;
      bits.cr |= static_cast<uint64_t>(block[i] == '\r') << i;
      if constexpr (Take::finds_ctrl_z) bits.z |= static_cast<uint64_t>(block[i] == ctrl_z) << i;
    }
    if (take(b, bits)) {
      take.ended = true;
      return take;
    }
  }
  return take;
}

#if defined(LETSEL_X86_SCAN)

inline uint64_t bits_of(__m128i a, __m128i b, __m128i c, __m128i d) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b))) << 16 |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << 32 |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(d))) << 48;
}

template <typename Take>
Take blocks_sse2(const char* from, size_t most, Take take) {
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i cr_bytes = _mm_set1_epi8('\r');
  const __m128i z_bytes = _mm_set1_epi8(ctrl_z);
  for (size_t b = 0; b < most; ++b) {
    const char* const block = from + b * scan_block;
    __m128i v[4];
    for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    block_bits bits;
    bits.lf = bits_of(_mm_cmpeq_epi8(v[0], lf_bytes), _mm_cmpeq_epi8(v[1], lf_bytes), _mm_cmpeq_epi8(v[2], lf_bytes),
                      _mm_cmpeq_epi8(v[3], lf_bytes));
    bits.cr = bits_of(_mm_cmpeq_epi8(v[0], cr_bytes), _mm_cmpeq_epi8(v[1], cr_bytes), _mm_cmpeq_epi8(v[2], cr_bytes),
                      _mm_cmpeq_epi8(v[3], cr_bytes));
    bits.z = 0;
    if constexpr (Take::finds_ctrl_z) {
      // A Ctrl-Z is rare: one test for the whole block, its place only when there is one.
      const __m128i any_z = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v[0], z_bytes), _mm_cmpeq_epi8(v[1], z_bytes)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v[2], z_bytes), _mm_cmpeq_epi8(v[3], z_bytes)));
      if (_mm_movemask_epi8(any_z) != 0)
        bits.z = bits_of(_mm_cmpeq_epi8(v[0], z_bytes), _mm_cmpeq_epi8(v[1], z_bytes),
                         _mm_cmpeq_epi8(v[2], z_bytes), _mm_cmpeq_epi8(v[3], z_bytes));
    }
    if (take(b, bits)) {
      take.ended = true;
      return take;
    }
  }
  return take;
}

__attribute__((target("avx2,popcnt,bmi"))) inline uint64_t bits(__m256i low, __m256i high) {
  // A match in byte 31 makes the 32-bit mask negative as an int; widened without the unsigned
  // cast, its sign would set all the upper 32 bits.
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(low))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

template <typename Take>
__attribute__((target("avx2,popcnt,bmi"))) Take blocks_avx2(const char* from, size_t most, Take take) {
  const __m256i lf_bytes = _mm256_set1_epi8('\n');
  const __m256i cr_bytes = _mm256_set1_epi8('\r');
  const __m256i z_bytes = _mm256_set1_epi8(ctrl_z);
  for (size_t b = 0; b < most; ++b) {
    const char* const block = from + b * scan_block;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    block_bits found;
    found.lf = bits(_mm256_cmpeq_epi8(low, lf_bytes), _mm256_cmpeq_epi8(high, lf_bytes));
    found.cr = bits(_mm256_cmpeq_epi8(low, cr_bytes), _mm256_cmpeq_epi8(high, cr_bytes));
    found.z = 0;
    if constexpr (Take::finds_ctrl_z) {
      const __m256i z_low = _mm256_cmpeq_epi8(low, z_bytes);
      const __m256i z_high = _mm256_cmpeq_epi8(high, z_bytes);
      if (_mm256_testz_si256(_mm256_or_si256(z_low, z_high), _mm256_or_si256(z_low, z_high)) == 0)
        found.z = bits(z_low, z_high);
    }
    if (take(b, found)) {
      take.ended = true;
      return take;
    }
  }
  return take;
}

#endif

// Each question in each kind; the lines counted only where the scan may end on
// their count before its last block.
template <lines_taker<true> (*counted)(const char*, size_t, lines_taker<true>),
          lines_taker<false> (*all)(const char*, size_t, lines_taker<false>)>
void lines_in(const char* from, size_t most, size_t lines_wanted, line_marks& marks) {
  if (lines_wanted < most * scan_block)
    end_lines(from, most, counted(from, most, lines_taker<true>{lines_wanted, marks}), marks);
  else
    end_lines(from, most, all(from, most, lines_taker<false>{lines_wanted, marks}), marks);
}

template <bytes_taker (*blocks)(const char*, size_t, bytes_taker)>
void bytes_in(const char* from, size_t count, byte_marks& marks) {
  (void)blocks(from, count, bytes_taker{marks});
}

using lines_function = void (*)(const char*, size_t, size_t, line_marks&);
using bytes_function = void (*)(const char*, size_t, byte_marks&);

struct scan_functions {
  scan_kind kind = scan_kind::plain;
  lines_function lines = nullptr;
  bytes_function bytes = nullptr;
};

scan_functions scan;

scan_functions functions_of(scan_kind kind) {
#if defined(LETSEL_X86_SCAN)
  if (kind == scan_kind::avx2)
    return {kind, lines_in<blocks_avx2<lines_taker<true>>, blocks_avx2<lines_taker<false>>>,
            bytes_in<blocks_avx2<bytes_taker>>};
  if (kind == scan_kind::sse2)
    return {kind, lines_in<blocks_sse2<lines_taker<true>>, blocks_sse2<lines_taker<false>>>,
            bytes_in<blocks_sse2<bytes_taker>>};
#endif
  (void)kind;
  return {scan_kind::plain, lines_in<blocks_plain<lines_taker<true>>, blocks_plain<lines_taker<false>>>,
          bytes_in<blocks_plain<bytes_taker>>};
}

#if defined(LETSEL_X86_SCAN)
bool avx2_here() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
}
#endif

// The widest kind this processor runs is the fastest (bench/RESULTS.md).
void choose_scan() {
#if defined(LETSEL_X86_SCAN)
  scan = functions_of(avx2_here() ? scan_kind::avx2 : scan_kind::sse2);
#else
  scan = functions_of(scan_kind::plain);
#endif
}

}  // namespace

void scan_lines(const char* from, size_t most, size_t lines_wanted, line_marks& marks) {
  if (scan.lines == nullptr) choose_scan();
  scan.lines(from, most, lines_wanted, marks);
}

void mark_bytes(const char* from, size_t blocks, byte_marks& marks) {
  if (scan.bytes == nullptr) choose_scan();
  scan.bytes(from, blocks, marks);
}

scan_kind line_scan_kind() {
  if (scan.lines == nullptr) choose_scan();
  return scan.kind;
}

bool line_scan_available(scan_kind kind) {
  if (kind == scan_kind::plain) return true;
#if defined(LETSEL_X86_SCAN)
  return kind == scan_kind::sse2 || avx2_here();
#else
  return false;
#endif
}

bool use_line_scan(scan_kind kind) {
  if (!line_scan_available(kind)) return false;
  scan = functions_of(kind);
  return true;
}
