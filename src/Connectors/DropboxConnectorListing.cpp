/*
 * Turns Dropbox folder listings into batches of photo changes and waits for news on a cursor.
 * Without a cursor, changesInParts lists the whole tree below rootPath_ as a snapshot; with one it
 * reads what happened since, and falls back to the snapshot when the service resets the cursor.
 * Both loops convert entries through change, call handOverFull between pages and return the rest
 * with the last page's cursor, where the next call takes up. A missing root folder raises
 * rootMoved instead of giving an empty result.
 */
#include <algorithm>
#include <iterator>
#include <utility>
#include "Connectors/ConnectorError.h"
#include "Connectors/DropboxCaptureDate.h"
#include "Connectors/DropboxConnector.h"
#include "Connectors/ServiceErrors.h"

#include "Platform/Cancellation.h"

namespace pelvaro {

namespace {

constexpr int kListingPageLimit = 2000;
constexpr int kLongpollSeconds = 480;
// Must stay longer than the 480 s the service is asked to hold the poll: the 120 s on top leave
// room for a late answer, which would otherwise end as a timeout.
constexpr auto kLongpollRequestTimeout = std::chrono::seconds(600);

bool summaryBegins(const DropboxError& error, std::string_view prefix) {
  return error.kind() == DropboxError::Kind::api && error.text().starts_with(prefix);
}

// Gives the part after the last dot in small letters: "IMG_1.JPG" gives "jpg". A name without a
// dot, or with its only dot in front as in ".jpg", has none. Only A to Z are changed, so the
// result does not depend on the locale.
std::string extensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

}  // namespace

DropboxConnector::ListFolderResult DropboxConnector::listFolder(const nlohmann::json& arguments,
                                                                std::stop_token stop) const {
  return readAnswer([&] { return ListFolderResult::read(rpc("files/list_folder", arguments, stop)); });
}

DropboxConnector::ListFolderResult DropboxConnector::listFolderContinue(const std::string& cursor,
                                                                        std::stop_token stop) const {
  return readAnswer([&] {
    return ListFolderResult::read(rpc("files/list_folder/continue", nlohmann::json{{"cursor", cursor}}, stop));
  });
}

std::optional<RemoteChange> DropboxConnector::change(const Entry& entry) const {
  if (entry.tag == "deleted") {
    // The display path keeps the letter case people see, so it is preferred to the lowercased one;
    // a deletion with neither path cannot be placed and is dropped.
    if (entry.pathDisplay) return RemoteChange::deleted(*entry.pathDisplay);
    if (entry.pathLower) return RemoteChange::deleted(*entry.pathLower);
    return std::nullopt;
  }
  if (entry.tag != "file" || !entry.id || !entry.name || !imageExtensions().contains(extensionOf(*entry.name)))
    return std::nullopt;
  // A date in the file name wins over the client's modification time, which may be that of a later
  // edit.
  auto capturedAt = DropboxCaptureDate::date(*entry.name, timeZoneID_);
  if (!capturedAt) capturedAt = entry.clientModified;
  RemoteItem item{*entry.id, entry.pathDisplay, capturedAt, {}, {}, entry.rev, {}, {}, entry.contentHash, {}};
  return RemoteChange::upsert(std::move(item));
}

std::vector<RemoteChange> DropboxConnector::changesOf(const std::vector<Entry>& entries) const {
  // A deletion comes by path and without the id of what was there; a file
  // deleted and then added again at that path (a re-upload, a renaming that
  // only changes case) is resolved by the index, which knows the ids: it keeps
  // the photo when the later upsert has its id, and removes the old one when
  // the new file is another.
  std::vector<RemoteChange> changes;
  for (const auto& entry : entries)
    if (auto converted = change(entry)) changes.push_back(std::move(*converted));
  return changes;
}

ChangeBatch DropboxConnector::changes(const std::optional<std::string>& cursor, std::stop_token stop) const {
  return changesInParts(cursor, stop, {});
}

ChangeBatch DropboxConnector::changesInParts(const std::optional<std::string>& cursor, std::stop_token stop,
                                             const ListingParts& parts) const {
  if (!cursor) return fullListing(stop, parts);
  return incrementalListing(*cursor, stop, parts);
}

ChangeBatch DropboxConnector::incrementalListing(const std::string& cursor, std::stop_token stop,
                                                 const ListingParts& parts) const {
  std::vector<RemoteChange> changes;
  std::string current = cursor;
  // Compared with pathLower, hence lowercased. An empty root has no entry of its own that could be
  // deleted, so the check below is skipped for it.
  const std::string root = lowercased(rootPath_);
  CloudSupport::ListingGuard guard("Dropbox", limits_);
  try {
    for (bool more = true; more;) {
      throwIfCancelled(stop);
      guard.next(current);
      ListFolderResult page = listFolderContinue(current, stop);
      // Checked before the page is converted, so that a deleted root ends the listing with an
      // error rather than passing as an ordinary deletion.
      if (!root.empty())
        for (const auto& entry : page.entries)
          if (entry.tag == "deleted" && entry.pathLower == root) throw DropboxError::rootMoved();
      std::ranges::move(changesOf(page.entries), std::back_inserter(changes));
      current = std::move(page.cursor);
      more = page.hasMore;
      // The last page is not handed over here; what is left goes out with the returned batch and
      // its cursor.
      if (more) handOverFull(parts, changes, false);
    }
  } catch (const DropboxError& error) {
    // A cursor the service no longer accepts starts from scratch; the parts
    // handed over before are corrected by the snapshot's end.
    if (summaryBegins(error, "reset")) return fullListing(stop, parts);
    if (summaryBegins(error, "path/not_found")) throw DropboxError::rootMoved();
    throw;
  }
  return ChangeBatch(std::move(changes), std::move(current), false, false);
}

ChangeBatch DropboxConnector::fullListing(std::stop_token stop, const ListingParts& parts) const {
  std::vector<RemoteChange> upserts;
  std::string cursor;
  CloudSupport::ListingGuard guard("Dropbox", limits_);
  try {
    ListFolderResult page = listFolder(
        {{"path", rootPath_}, {"recursive", true}, {"include_deleted", false}, {"limit", kListingPageLimit}}, stop);
    for (;;) {
      // A snapshot carries only upserts; the service sends no deletions here.
      for (const auto& entry : page.entries)
        if (auto converted = change(entry); converted && converted->upsertedItem())
          upserts.push_back(std::move(*converted));
      // Taken before the loop can end, since the last page's cursor is the one the next
      // incremental listing starts from.
      cursor = std::move(page.cursor);
      if (!page.hasMore) break;
      handOverFull(parts, upserts, true);
      throwIfCancelled(stop);
      guard.next(cursor);
      page = listFolderContinue(cursor, stop);
    }
  } catch (const DropboxError& error) {
    if (summaryBegins(error, "path/not_found")) throw DropboxError::rootMoved();
    throw;
  }
  return ChangeBatch(std::move(upserts), std::move(cursor), false, true);
}

DropboxConnector::LongpollResult DropboxConnector::longpoll(const std::string& cursor, std::stop_token stop) const {
  // The cursor alone names the folder: no bearer token goes to this host.
  HttpRequest request{.url = endpoints_.notify + "/2/files/list_folder/longpoll",
                      .method = "POST",
                      .timeout = kLongpollRequestTimeout,
                      .limits = {.maxBodySize = 64 << 10, .deadline = kLongpollRequestTimeout}};
  request.headers.set("Content-Type", "application/json");
  request.body = nlohmann::json{{"cursor", cursor}, {"timeout", kLongpollSeconds}}.dump();
  const HttpResponse response = client_->send(request, stop);
  // The answer is checked before it is parsed: an error's body need not have the shape
  // LongpollResult reads.
  checkAnswer(response);
  return readAnswer([&] { return LongpollResult::read(JsonObject::parse(response.body)); });
}

}  // namespace pelvaro
