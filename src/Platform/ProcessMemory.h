#pragma once

namespace pelvaro::processmemory {

// Has the C library give memory back to the system as soon as it is freed,
// for a long-running process whose threads decode one picture after another:
// glibc serves a large block (a decoded thumbnail of 200 KB) from a mapping of
// its own, which goes back to the system when freed, but raises that size each
// time such a block is freed, up to 32 MB, after which the pictures come from
// the heap and their freed pages stay resident between other allocations. Each
// thread that allocates also gets an arena of its own (up to eight per core),
// each keeping its freed pages. This keeps the first size and two arenas.
// Called first thing in main, before other threads start.
void returnFreedMemory();

}  // namespace pelvaro::processmemory
