/*
 * Holds the waiting ids in order of appearance and passes them on from a timer that every report
 * sets anew.
 */
#include "Pelvaro/Model/ThumbnailPriority.h"

#include <algorithm>

namespace pelvaro {

ThumbnailPriority::ThumbnailPriority(Scheduler& scheduler, Sink sink)
    : scheduler_(scheduler), sink_(std::move(sink)) {}

void ThumbnailPriority::setVisible(std::int64_t id, bool visible) {
  // Erasing first keeps each id in the list once.
  std::erase(waiting_, id);
  if (visible) waiting_.push_back(id);
  handOff_ = scheduler_.schedule(kDelay, [this] {
    const std::vector<std::int64_t> newestFirst(waiting_.rbegin(), waiting_.rend());
    sink_(newestFirst);
  });
}

}  // namespace pelvaro
