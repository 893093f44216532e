/*
 * Fallbacks for connectors that override only the required calls, built on their own thumbnail and
 * original.
 */
#include "Connectors/SourceConnector.h"

#include "Connectors/OriginalStaging.h"

namespace pelvaro {

std::optional<RemoteDetails> SourceConnector::details(const std::string&, const std::optional<std::string>&,
                                                      std::stop_token) const {
  return std::nullopt;
}

SourceConnector::DetailedThumbnail SourceConnector::thumbnailWithDetails(const std::string& remoteID,
                                                                         ThumbnailSize size,
                                                                         std::stop_token stop) const {
  // The false tells the caller that no details were read, so the empty value does not mean the
  // photo has none.
  return {thumbnail(remoteID, size, std::move(stop)), false, std::nullopt};
}

OriginalHeader SourceConnector::originalHeader(const std::string& remoteID, std::stop_token stop) const {
  const std::filesystem::path file = original(remoteID, stop);
  // A staged original is removed again whatever happens; a local folder's own
  // file is never touched.
  struct RemoveStaged {
    const std::filesystem::path& file;
    ~RemoveStaged() { OriginalStaging::removeStagedOriginal(file); }
  } removeStaged{file};
  // The header is built before removeStaged is destroyed, so the file still exists while it is
  // read, and a throw here removes it too.
  return readOriginalHeader(file, false);
}

}  // namespace pelvaro
