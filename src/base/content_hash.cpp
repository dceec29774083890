/*
 * Folds the input into four lanes, 32 bytes at a time, and holds a shorter tail in pending until
 * later bytes complete it. The tail's size is not stored but is length % 32, so length and pending
 * must change together.
 */
#include "base/content_hash.h"

#include <cstring>

namespace {

constexpr uint64_t prime_1 = 0x9E3779B185EBCA87u;
constexpr uint64_t prime_2 = 0xC2B2AE3D27D4EB4Fu;
constexpr uint64_t prime_3 = 0x165667B19E3779F9u;
constexpr uint64_t stripe = 32;

inline uint64_t rotate(uint64_t x, int by) { return (x << by) | (x >> (64 - by)); }

inline uint64_t word_at(const unsigned char* at) {
  // Copied because at may be unaligned; the word takes the machine's byte order, and so does the
  // hash.
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

inline uint64_t mix(uint64_t lane, uint64_t word) { return rotate(lane + word * prime_2, 31) * prime_1; }

inline void take_stripe(content_hash& hash, const unsigned char* at) {
  for (int i = 0; i < 4; ++i) hash.lanes[i] = mix(hash.lanes[i], word_at(at + 8 * i));
}

}  // namespace

void hash_bytes(content_hash& hash, const char* bytes, size_t size) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes);
  size_t held = static_cast<size_t>(hash.length % stripe);
  hash.length += size;
  if (held != 0) {
    const size_t room = stripe - held;
    if (size < room) {
      std::memcpy(hash.pending + held, at, size);
      return;
    }
    std::memcpy(hash.pending + held, at, room);
    take_stripe(hash, hash.pending);
    at += room;
    size -= room;
  }
  for (; size >= stripe; at += stripe, size -= stripe) take_stripe(hash, at);
  // Fewer than 32 bytes remain: 20 bytes fed, then 50, complete one stripe with 12, take another
  // directly and leave 6, which is 70 % 32.
  std::memcpy(hash.pending, at, size);
}

uint64_t hash_value(const content_hash& hash) {
  uint64_t h = rotate(hash.lanes[0], 1) + rotate(hash.lanes[1], 7) + rotate(hash.lanes[2], 12) +
               rotate(hash.lanes[3], 18);
  for (const uint64_t lane : hash.lanes) h = (h ^ mix(0, lane)) * prime_1 + prime_3;
  h ^= hash.length;
  const size_t held = static_cast<size_t>(hash.length % stripe);
  // Only the first held bytes count; those after them may be left from an earlier stripe.
  for (size_t i = 0; i < held; ++i) h = rotate(h ^ (hash.pending[i] * prime_3), 11) * prime_1;
  h ^= h >> 33;
  h *= prime_2;
  h ^= h >> 29;
  h *= prime_3;
  h ^= h >> 32;
  return h;
}
