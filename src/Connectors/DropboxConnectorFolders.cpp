/*
 * Looks up single Dropbox folders, lists the direct subfolders of a path in the order a person
 * expects, and reads the account's display name. Requests go through rpc or the listFolder pair,
 * and readAnswer wraps the decoding of what comes back. subfolders gathers the pages first and
 * sorts once at the end, because a later page can hold names that belong before earlier ones.
 */
#include <algorithm>
#include <memory>
#include <string_view>

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include "Connectors/DropboxConnector.h"
#include "Connectors/ServiceErrors.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

namespace {

constexpr int kFolderPageLimit = 2000;

icu::UnicodeString unicode(const std::string& text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// Names as a file browser sorts them: letters without regard to case, runs of
// digits by their value.
std::unique_ptr<icu::Collator> fileNameCollator() {
  // The C locale maps to ICU's "en_US_POSIX", which orders by code point
  // (every capital before every small letter); the root order serves instead.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) return nullptr;
  // Secondary strength ignores case but still tells accents apart. With the numeric attribute
  // below, "trip 2" comes before "Trip 10".
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return collator;
}

}  // namespace

std::optional<DropboxConnector::Folder> DropboxConnector::folder(const std::string& pathOrID,
                                                                 std::stop_token stop) const {
  try {
    const Metadata metadata = readAnswer([&] {
      return Metadata::read(rpc("files/get_metadata", nlohmann::json{{"path", pathOrID}}, stop));
    });
    // The lookup answers for files as well, so anything but a folder counts as not found, as does
    // a folder without the display path that Folder needs.
    if (metadata.tag != "folder" || !metadata.pathDisplay) return std::nullopt;
    return Folder{metadata.name, *metadata.pathDisplay, metadata.id};
  } catch (const DropboxError& error) {
    // Only a path that does not exist becomes an empty result; other failures still reach the
    // caller.
    if (error.kind() == DropboxError::Kind::api && error.text().starts_with("path/not_found")) return std::nullopt;
    throw;
  }
}

std::vector<DropboxConnector::Folder> DropboxConnector::subfolders(std::string_view path, std::stop_token stop) const {
  std::vector<Folder> folders;
  ListFolderResult page =
      listFolder({{"path", normalizedPath(path)}, {"recursive", false}, {"limit", kFolderPageLimit}}, stop);
  CloudSupport::ListingGuard guard("Dropbox", limits_);
  for (;;) {
    for (auto& entry : page.entries)
      if (entry.tag == "folder" && entry.name && entry.pathDisplay)
        folders.push_back({std::move(*entry.name), std::move(*entry.pathDisplay), std::move(entry.id)});
    if (!page.hasMore) break;
    throwIfCancelled(stop);
    guard.next(page.cursor);
    page = listFolderContinue(page.cursor, stop);
  }
  const auto collator = fileNameCollator();
  // Names that compare equal keep the order the service sent them in. Without a collator the names
  // sort by their bytes, capitals first.
  std::stable_sort(folders.begin(), folders.end(), [&](const Folder& a, const Folder& b) {
    if (!collator) return a.name < b.name;
    UErrorCode status = U_ZERO_ERROR;
    return collator->compare(unicode(a.name), unicode(b.name), status) == UCOL_LESS;
  });
  return folders;
}

std::string DropboxConnector::accountName(std::stop_token stop) const {
  return readAnswer(
      [&] { return rpc("users/get_current_account", std::nullopt, stop).object("name").string("display_name"); });
}

}  // namespace pelvaro
