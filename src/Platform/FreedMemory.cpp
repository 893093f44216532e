/*
 * Asks malloc to return free memory to the system, spaced at least a second apart by a start time
 * that all threads share; 0 means not yet run.
 */
#include "Platform/FreedMemory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>

namespace pelvaro {

void giveBackFreedMemory() {
  using Clock = std::chrono::steady_clock;
  static std::atomic<Clock::rep> last{0};
  const auto now = Clock::now().time_since_epoch().count();
  auto before = last.load();
  const auto spacing = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
  if (before != 0 && now - before < spacing) return;
  // Of several threads arriving together, one stores its time and trims; the others return.
  if (!last.compare_exchange_strong(before, now)) return;
  ::malloc_trim(0);
}

}  // namespace pelvaro
