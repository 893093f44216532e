#include <unicode/coll.h>

#include <algorithm>
#include <memory>

#include "Connectors/GoogleDriveConnector.h"

namespace pelvaro {

namespace {

// The order of names in a file manager: letter case ignored, runs of digits
// compared by their value.
std::vector<CloudSupport::Folder> sortedByName(std::vector<CloudSupport::Folder> folders) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getGerman(), status));
  if (U_FAILURE(status)) return folders;
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  std::stable_sort(folders.begin(), folders.end(), [&](const CloudSupport::Folder& a, const CloudSupport::Folder& b) {
    UErrorCode compared = U_ZERO_ERROR;
    return collator->compareUTF8(a.name, b.name, compared) == UCOL_LESS;
  });
  return folders;
}

}  // namespace

std::optional<CloudSupport::Folder> GoogleDriveConnector::folder(const std::string& id, std::stop_token stop) const {
  const auto found = file(id, "id,name,mimeType,trashed", stop);
  if (!found || found->mimeType != folderType || found->trashed == true) return std::nullopt;
  return CloudSupport::Folder{found->id, id == "root" ? "Meine Ablage" : found->name.value_or(id)};
}

std::vector<CloudSupport::Folder> GoogleDriveConnector::subfolders(const std::string& id, std::stop_token stop) const {
  const std::string query =
      "'" + escapedForQuery(id) + "' in parents and mimeType = '" + folderType + "' and trashed = false";
  std::vector<CloudSupport::Folder> folders;
  for (const File& child : listFiles(query, "id,name", stop))
    folders.push_back({child.id, child.name.value_or(child.id)});
  return sortedByName(std::move(folders));
}

std::string GoogleDriveConnector::accountName(std::stop_token stop) const {
  return get<About>("about", {{"fields", "user(displayName)"}}, stop).displayName.value_or("Google Drive");
}

}  // namespace pelvaro
