#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Connectors/CloudSupport.h"
#include "Connectors/OriginalHeader.h"
#include "Connectors/SourceConnector.h"

namespace pelvaro {

// A chosen folder of a cloud drive (Google Drive, OneDrive) as a photo source,
// with what the folder picker and the account ask of the drive. The drive
// lists no details beyond its listing. Immutable; safe from any thread, every
// call blocks.
class CloudDriveConnector : public SourceConnector {
 public:
  SourceKind kind() const final { return kind_; }
  // The chosen folder's id, or "root" for the top of the drive.
  const std::string& rootID() const { return rootID_; }
  bool providesDetails() const final { return false; }

  // The first kOriginalHeaderBytes by a ranged read, with name, size and
  // modification date.
  virtual OriginalHeader rangedHeader(const std::string& remoteID, std::stop_token stop) const = 0;
  // For the folder picker: the folder ("root" named as the drive's top),
  // nothing when it is gone, trashed or no folder; the folders inside one,
  // sorted by name.
  virtual std::optional<CloudSupport::Folder> folder(const std::string& id, std::stop_token stop) const = 0;
  virtual std::vector<CloudSupport::Folder> subfolders(const std::string& id, std::stop_token stop) const = 0;
  // The signed-in user's name; the service's name when it has none.
  virtual std::string accountName(std::stop_token stop) const = 0;

 protected:
  CloudDriveConnector(SourceKind kind, std::string rootID) : kind_(kind), rootID_(std::move(rootID)) {}

 private:
  SourceKind kind_;
  std::string rootID_;
};

}  // namespace pelvaro
