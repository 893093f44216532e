#pragma once

namespace pelvaro {

// Gives the memory the process has freed back to the system. The allocator
// keeps freed blocks mapped for reuse; after work that held much at once and
// let it go (a listing of 100,000 photos, a search for copies) tens of MB stay
// resident that nothing uses until the next such peak. Called once such work
// has ended; runs at most once a second, and walks every arena, so it belongs
// on a worker thread, never on the GUI thread.
void giveBackFreedMemory();

}  // namespace pelvaro
