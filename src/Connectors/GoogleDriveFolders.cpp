/*
 * Looks up folders in Google Drive: one folder by id, its direct subfolders sorted by name, and
 * the display name of the account. Each request names just the fields that are read from its
 * reply.
 */
#include "Connectors/GoogleDriveConnector.h"

namespace pelvaro {

std::optional<CloudSupport::Folder> GoogleDriveConnector::folder(const std::string& id, std::stop_token stop) const {
  const auto found = file(id, "id,name,mimeType,trashed", stop);
  // Only an explicit true counts as trashed; a reply without that field passes.
  if (!found || found->mimeType != folderType || found->trashed == true) return std::nullopt;
  // Asked for "root", this returns the id from the reply instead of the alias.
  return CloudSupport::Folder{found->id, id == "root" ? "Meine Ablage" : found->name.value_or(id)};
}

std::vector<CloudSupport::Folder> GoogleDriveConnector::subfolders(const std::string& id, std::stop_token stop) const {
  const std::string query =
      "'" + escapedForQuery(id) + "' in parents and mimeType = '" + folderType + "' and trashed = false";
  std::vector<CloudSupport::Folder> folders;
  for (const File& child : listFiles(query, "id,name", stop))
    folders.push_back({child.id, child.name.value_or(child.id)});
  return CloudSupport::sortedByName(std::move(folders));
}

std::string GoogleDriveConnector::accountName(std::stop_token stop) const {
  return get<About>("about", {{"fields", "user(displayName)"}}, stop).displayName.value_or("Google Drive");
}

}  // namespace pelvaro
