#include "Platform/ProcessMemory.h"

#include <malloc.h>

namespace pelvaro::processmemory {

namespace {

// glibc's first threshold for blocks served from a mapping of their own.
constexpr int kOwnMappingFrom = 128 * 1024;
// Arenas for the threads' allocations: the main thread's and one that the
// decoders, observations and syncs share.
constexpr int kArenas = 2;

}  // namespace

void returnFreedMemory() {
  // Setting the threshold also fixes it (and the heap's trim threshold).
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace pelvaro::processmemory
