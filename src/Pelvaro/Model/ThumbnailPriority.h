#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Pelvaro/Model/Scheduler.h"

namespace pelvaro {

// Which photos on screen still wait for a thumbnail. Grid cells report when they
// appear and disappear; 0.3 s after the last report the waiting ids, the most
// recently appeared first, go to the sync engine, so that a fast scroll hands
// over only where it came to rest. Main thread only.
class ThumbnailPriority {
 public:
  using Sink = std::function<void(std::span<const std::int64_t>)>;
  static constexpr Scheduler::Duration kDelay{300};

  ThumbnailPriority(Scheduler& scheduler, Sink sink);

  // An appearing id moves to the end of the list, a disappearing one leaves it.
  void setVisible(std::int64_t id, bool visible);
  const std::vector<std::int64_t>& waiting() const { return waiting_; }

 private:
  Scheduler& scheduler_;
  Sink sink_;
  std::vector<std::int64_t> waiting_;
  TimerHandle handOff_;
};

}  // namespace pelvaro
