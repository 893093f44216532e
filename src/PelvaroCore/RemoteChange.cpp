/*
 * Builds one listing page and rejects a contradictory pair of flags by throwing.
 */
#include "PelvaroCore/RemoteChange.h"

#include <stdexcept>

namespace pelvaro {

ChangeBatch::ChangeBatch(std::vector<RemoteChange> changes_, std::string cursor_, bool hasMore_, bool isFullSnapshot_)
    : changes(std::move(changes_)), cursor(std::move(cursor_)), hasMore(hasMore_), isFullSnapshot(isFullSnapshot_) {
  // applyBatch deletes the source's photos missing from a full snapshot, so photos due on a later
  // page would go.
  if (hasMore && isFullSnapshot)
    throw std::invalid_argument("a full snapshot is one single page and cannot be followed by further pages");
}

}  // namespace pelvaro
