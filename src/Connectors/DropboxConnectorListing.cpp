#include <unordered_set>

#include "Connectors/ConnectorError.h"
#include "Connectors/DropboxCaptureDate.h"
#include "Connectors/DropboxConnector.h"
#include "Connectors/ServiceErrors.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

namespace {

constexpr int kPageLimit = 2000;
constexpr int kLongpollSeconds = 480;
constexpr auto kLongpollRequestTimeout = std::chrono::seconds(600);

bool summaryBegins(const DropboxError& error, std::string_view prefix) {
  return error.kind() == DropboxError::Kind::api && error.text().starts_with(prefix);
}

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
    if (entry.pathDisplay) return RemoteChange::deleted(*entry.pathDisplay);
    if (entry.pathLower) return RemoteChange::deleted(*entry.pathLower);
    return std::nullopt;
  }
  if (entry.tag != "file" || !entry.id || !entry.name || !imageExtensions().contains(extensionOf(*entry.name)))
    return std::nullopt;
  auto capturedAt = DropboxCaptureDate::date(*entry.name, timeZoneID_);
  if (!capturedAt) capturedAt = entry.clientModified;
  RemoteItem item{*entry.id, entry.pathDisplay, capturedAt, {}, {}, entry.rev, {}, {}, entry.contentHash};
  return RemoteChange::upsert(std::move(item));
}

std::vector<RemoteChange> DropboxConnector::changesOf(const std::vector<Entry>& entries) const {
  // A file deleted and then added again at the same path (a re-upload, a
  // renaming that only changes case) comes as a deletion by path followed by
  // the new file. The index matches deletions by path without regard to case,
  // so such a deletion would remove the new photo: it is dropped.
  const auto key = [](const Entry& entry) -> std::optional<std::string> {
    const auto& path = entry.pathLower ? entry.pathLower : entry.pathDisplay;
    return path ? std::optional(lowercased(*path)) : std::nullopt;
  };
  std::vector<RemoteChange> reversed;
  std::unordered_set<std::string> addedLater;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    auto converted = change(*entry);
    if (!converted) continue;
    const auto path = key(*entry);
    if (converted->upsertedItem()) {
      if (path) addedLater.insert(*path);
    } else if (path && addedLater.contains(*path)) {
      continue;
    }
    reversed.push_back(std::move(*converted));
  }
  return {std::make_move_iterator(reversed.rbegin()), std::make_move_iterator(reversed.rend())};
}

ChangeBatch DropboxConnector::changes(const std::optional<std::string>& cursor, std::stop_token stop) const {
  if (!cursor) return fullListing(stop);
  return incrementalListing(*cursor, stop);
}

ChangeBatch DropboxConnector::incrementalListing(const std::string& cursor, std::stop_token stop) const {
  // The raw entries are kept until the last page, so that a cursor the service
  // no longer accepts can still restart from scratch.
  std::vector<Entry> entries;
  std::string current = cursor;
  const std::string root = lowercased(rootPath_);
  try {
    for (bool more = true; more;) {
      throwIfCancelled(stop);
      ListFolderResult page = listFolderContinue(current, stop);
      if (!root.empty())
        for (const auto& entry : page.entries)
          if (entry.tag == "deleted" && entry.pathLower == root) throw DropboxError::rootMoved();
      std::move(page.entries.begin(), page.entries.end(), std::back_inserter(entries));
      current = std::move(page.cursor);
      more = page.hasMore;
    }
  } catch (const DropboxError& error) {
    if (summaryBegins(error, "reset")) return fullListing(stop);
    if (summaryBegins(error, "path/not_found")) throw DropboxError::rootMoved();
    throw;
  }
  return ChangeBatch(changesOf(entries), std::move(current), false, false);
}

ChangeBatch DropboxConnector::fullListing(std::stop_token stop) const {
  std::vector<RemoteChange> upserts;
  std::string cursor;
  try {
    ListFolderResult page =
        listFolder({{"path", rootPath_}, {"recursive", true}, {"include_deleted", false}, {"limit", kPageLimit}}, stop);
    for (;;) {
      // A snapshot carries only upserts; the service sends no deletions here.
      for (const auto& entry : page.entries)
        if (auto converted = change(entry); converted && converted->upsertedItem())
          upserts.push_back(std::move(*converted));
      cursor = std::move(page.cursor);
      if (!page.hasMore) break;
      throwIfCancelled(stop);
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
  HttpRequest request{
      .url = endpoints_.notify + "/2/files/list_folder/longpoll", .method = "POST", .timeout = kLongpollRequestTimeout};
  request.headers.set("Content-Type", "application/json");
  request.body = nlohmann::json{{"cursor", cursor}, {"timeout", kLongpollSeconds}}.dump();
  const HttpResponse response = client_->send(request, stop);
  checkAnswer(response);
  return readAnswer([&] { return LongpollResult::read(JsonObject::parse(response.body)); });
}

}  // namespace pelvaro
