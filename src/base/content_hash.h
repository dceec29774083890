// A running hash of a file's bytes, for telling whether a file holds exactly the
// bytes it held, or was given, before: bytes fed in any cut into parts give the
// same hash. Not a guard against a forger, only against a file system or a
// program that changed the bytes; eight bytes at a time in four lanes, so that it
// costs little beside reading the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct content_hash {
  uint64_t lanes[4] = {0x9E3779B185EBCA87u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u, 0x85EBCA77C2B2AE63u};
  uint64_t length = 0;  // the bytes fed so far
  unsigned char pending[32] = {};  // the bytes of a stripe not yet whole
};

// Feeds size bytes.
void hash_bytes(content_hash& hash, const char* bytes, size_t size);

// The hash of the bytes fed so far, their number included; feeding may go on.
uint64_t hash_value(const content_hash& hash);
