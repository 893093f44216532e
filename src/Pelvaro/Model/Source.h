#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Connectors/SourceConnector.h"
#include "PelvaroCore/Records.h"

namespace pelvaro {

// One kind of source as the library drives it (the photo library, Dropbox,
// local folders, Google Drive and OneDrive): the library keeps a list of them
// and asks each in turn, so a new kind is added where the list is made. Main
// thread only.
class Source {
 public:
  virtual ~Source() = default;

  // Whether the syncs of sources of `kind` end here.
  virtual bool serves(SourceKind kind) const = 0;
  // At launch, with every source row of the index: takes the rows of its
  // kind, then reads and watches what is connected.
  virtual void start(const std::vector<SourceAccount>& rows) = 0;
  // Something of this kind is connected (without any, the empty state invites
  // the user to add a source).
  virtual bool isConnected() const = 0;
  // "Neu einlesen": reads again what is connected.
  virtual void refresh() = 0;
  // The connector of one of its sources for fetching a photo; nothing for
  // another source, or one that cannot be reached in this run.
  virtual std::shared_ptr<const SourceConnector> connector(std::int64_t sourceID) const = 0;
  // A sync of one of its sources ended (`error` empty when it succeeded).
  // True when nothing more is to be said; false leaves a failure to the
  // library, which drops an offline one and shows any other under `title`.
  virtual bool syncEnded(std::int64_t sourceID, SourceKind kind, const std::string& title,
                         std::exception_ptr error) = 0;
  // The service refused the sign-in of `kind` while fetching a photo. True
  // when an account was signed in until now and is marked expired.
  virtual bool signInRefused(SourceKind /*kind*/) { return false; }
};

}  // namespace pelvaro
