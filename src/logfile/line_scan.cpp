#include "logfile/line_scan.h"

#include <bit>
#include <cstring>

#include "logfile/text_file.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(LETSEL_PLAIN_SCAN)
#define LETSEL_X86_SCAN 1
#include <immintrin.h>
#endif

namespace {

// What one block comes to once its bits are found: the CRs that end no line are
// stop bytes as every Ctrl-Z is. next is the byte after the block, cr_before
// whether the byte before it is a CR. True when the scan ends with this block.
inline bool take_block(size_t b, uint64_t lf, uint64_t cr, uint64_t z, char next, size_t lines_wanted,
                       size_t& lines, uint64_t& cr_before, line_marks& marks) {
  marks.lf[b] = lf;
  marks.cr_lf[b] = lf & (cr << 1 | cr_before);
  cr_before = cr >> 63;
  const uint64_t followed = (lf >> 1) | (static_cast<uint64_t>(next == '\n') << 63);
  const uint64_t stops = (cr & ~followed) | z;
  if (stops != 0) {
    marks.blocks = b + 1;
    marks.stop = b * scan_block + static_cast<size_t>(std::countr_zero(stops));
    return true;
  }
  lines += static_cast<size_t>(std::popcount(lf));
  if (lines >= lines_wanted) {
    marks.blocks = b + 1;
    marks.stop = marks.blocks * scan_block;
    return true;
  }
  return false;
}

void scan_plain(const char* from, size_t most, size_t lines_wanted, char* to, line_marks& marks) {
  size_t lines = 0;
  uint64_t cr_before = 0;
  for (size_t b = 0; b < most; ++b) {
    const char* const block = from + b * scan_block;
    if (to != nullptr) std::memcpy(to + b * scan_block, block, scan_block);
    uint64_t lf = 0, cr = 0, z = 0;
    for (size_t i = 0; i < scan_block; ++i) {
      lf |= static_cast<uint64_t>(block[i] == '\n') << i;
      cr |= static_cast<uint64_t>(block[i] == '\r') << i;
      z |= static_cast<uint64_t>(block[i] == ctrl_z) << i;
    }
    if (take_block(b, lf, cr, z, block[scan_block], lines_wanted, lines, cr_before, marks)) return;
  }
  marks.blocks = most;
  marks.stop = most * scan_block;
}

#if defined(LETSEL_X86_SCAN)

inline uint64_t bits_of(__m128i a, __m128i b, __m128i c, __m128i d) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b))) << 16 |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << 32 |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(d))) << 48;
}

void scan_sse2(const char* from, size_t most, size_t lines_wanted, char* to, line_marks& marks) {
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i cr_bytes = _mm_set1_epi8('\r');
  const __m128i z_bytes = _mm_set1_epi8(ctrl_z);
  size_t lines = 0;
  uint64_t cr_before = 0;
  for (size_t b = 0; b < most; ++b) {
    const char* const block = from + b * scan_block;
    __m128i v[4];
    for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    if (to != nullptr)
      for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + b * scan_block + 16 * k), v[k]);
    const uint64_t lf = bits_of(_mm_cmpeq_epi8(v[0], lf_bytes), _mm_cmpeq_epi8(v[1], lf_bytes),
                                _mm_cmpeq_epi8(v[2], lf_bytes), _mm_cmpeq_epi8(v[3], lf_bytes));
    const uint64_t cr = bits_of(_mm_cmpeq_epi8(v[0], cr_bytes), _mm_cmpeq_epi8(v[1], cr_bytes),
                                _mm_cmpeq_epi8(v[2], cr_bytes), _mm_cmpeq_epi8(v[3], cr_bytes));
    // A Ctrl-Z is rare: one test for the whole block, its place only when there is one.
    const __m128i any_z = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v[0], z_bytes), _mm_cmpeq_epi8(v[1], z_bytes)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v[2], z_bytes), _mm_cmpeq_epi8(v[3], z_bytes)));
    uint64_t z = 0;
    if (_mm_movemask_epi8(any_z) != 0)
      z = bits_of(_mm_cmpeq_epi8(v[0], z_bytes), _mm_cmpeq_epi8(v[1], z_bytes), _mm_cmpeq_epi8(v[2], z_bytes),
                  _mm_cmpeq_epi8(v[3], z_bytes));
    if (take_block(b, lf, cr, z, block[scan_block], lines_wanted, lines, cr_before, marks)) return;
  }
  marks.blocks = most;
  marks.stop = most * scan_block;
}

__attribute__((target("avx2,popcnt,bmi"))) inline uint64_t bits(__m256i low, __m256i high) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(low))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

__attribute__((target("avx2,popcnt,bmi"))) void scan_avx2(const char* from, size_t most, size_t lines_wanted,
                                                           char* to, line_marks& marks) {
  const __m256i lf_bytes = _mm256_set1_epi8('\n');
  const __m256i cr_bytes = _mm256_set1_epi8('\r');
  const __m256i z_bytes = _mm256_set1_epi8(ctrl_z);
  size_t lines = 0;
  uint64_t cr_before = 0;
  for (size_t b = 0; b < most; ++b) {
    const char* const block = from + b * scan_block;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    if (to != nullptr) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + b * scan_block), low);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + b * scan_block + 32), high);
    }
    const uint64_t lf = bits(_mm256_cmpeq_epi8(low, lf_bytes), _mm256_cmpeq_epi8(high, lf_bytes));
    const uint64_t cr = bits(_mm256_cmpeq_epi8(low, cr_bytes), _mm256_cmpeq_epi8(high, cr_bytes));
    const __m256i z_low = _mm256_cmpeq_epi8(low, z_bytes);
    const __m256i z_high = _mm256_cmpeq_epi8(high, z_bytes);
    const uint64_t z = _mm256_testz_si256(_mm256_or_si256(z_low, z_high), _mm256_or_si256(z_low, z_high)) != 0
                           ? 0
                           : bits(z_low, z_high);
    if (take_block(b, lf, cr, z, block[scan_block], lines_wanted, lines, cr_before, marks)) return;
  }
  marks.blocks = most;
  marks.stop = most * scan_block;
}

#endif

using scan_function = void (*)(const char*, size_t, size_t, char*, line_marks&);

scan_kind running = scan_kind::plain;
scan_function scan = nullptr;

scan_function function_of(scan_kind kind) {
#if defined(LETSEL_X86_SCAN)
  if (kind == scan_kind::avx2) return scan_avx2;
  if (kind == scan_kind::sse2) return scan_sse2;
#endif
  (void)kind;
  return scan_plain;
}

// The best kind this processor runs: the widest is the fastest (bench/RESULTS.md).
void choose_scan() {
  running = scan_kind::plain;
#if defined(LETSEL_X86_SCAN)
  running = scan_kind::sse2;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"))
    running = scan_kind::avx2;
#endif
  scan = function_of(running);
}

}  // namespace

void scan_lines(const char* from, size_t most, size_t lines_wanted, char* to, line_marks& marks) {
  if (scan == nullptr) choose_scan();
  scan(from, most, lines_wanted, to, marks);
}

scan_kind line_scan_kind() {
  if (scan == nullptr) choose_scan();
  return running;
}

bool line_scan_available(scan_kind kind) {
  if (kind == scan_kind::plain) return true;
#if defined(LETSEL_X86_SCAN)
  if (kind == scan_kind::sse2) return true;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
#else
  return false;
#endif
}

bool use_line_scan(scan_kind kind) {
  if (!line_scan_available(kind)) return false;
  running = kind;
  scan = function_of(kind);
  return true;
}
