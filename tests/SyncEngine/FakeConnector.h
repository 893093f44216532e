/*
 * Answers connector calls from values a test sets in advance, so that sync behaviour can be driven
 * without files or a network. Each listing, thumbnail or details call logs its argument before it
 * answers or throws, so failed requests appear in the record too. One mutex covers the script
 * lookups and the logs, because thumbnail calls may overlap on several threads; the two counters
 * are atomic instead. Hooks are copied under the lock and called after it is released.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Connectors/SourceConnector.h"
#include "ImageFixtures.h"
#include "Platform/Cancellation.h"

namespace pelvaro::testing {

// A scripted source: pages by cursor, per-photo thumbnail outcomes, details,
// and hooks that let a test act in the middle of a request. It records what
// was asked and how many requests ran at once.
class FakeConnector final : public SourceConnector {
 public:
  enum class Outcome { ok, fail, cancel };

  SourceKind kind() const override { return SourceKind::localFolder; }
  bool providesDetails() const override { return providesDetails_; }

  ChangeBatch changes(const std::optional<std::string>& cursor, std::stop_token) const override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      requestedCursors.push_back(cursor);
      hook = onChanges;
    }
    // The hook runs between two lock scopes: `std::mutex` is not recursive, so a hook that called
    // back into this object under the lock would deadlock. The error and the pages are read
    // afterwards, so what the hook scripts affects this very answer.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (listingError) std::rethrow_exception(listingError);
    if (auto it = pages.find(cursor.value_or("")); it != pages.end()) return it->second;
    // A cursor without a scripted page gets an empty batch, not an error.
    return ChangeBatch({}, "end", false, false);
  }

  // Hands `listingParts` over first, then answers as `changes`.
  ChangeBatch changesInParts(const std::optional<std::string>& cursor, std::stop_token stop,
                             const ListingParts& parts) const override {
    std::vector<ListingPart> given;
    {
      std::lock_guard lock(mutex_);
      given = listingParts;
    }
    if (parts)
      for (auto& part : given) parts(std::move(part));
    return changes(cursor, stop);
  }

  Blob thumbnail(const std::string& remoteID, ThumbnailSize, std::stop_token) const override {
    const int now = ++inFlight_;
    // Raises the peak to `now` unless it is already as high. A failed exchange reloads `peak`, so
    // the loop ends once another thread has recorded an equal or higher value: with 3 recorded, 4
    // is stored and a late 2 changes nothing.
    for (int peak = peakInFlight.load(); now > peak && !peakInFlight.compare_exchange_weak(peak, now);) {
    }
    // The destructor lowers the count on each way out, including the throws below.
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{inFlight_};
    std::function<void(const std::string&)> hook;
    Outcome outcome = Outcome::ok;
    {
      std::lock_guard lock(mutex_);
      thumbnailRequests.push_back(remoteID);
      hook = onThumbnail;
      // The outcome is fixed before the hook runs, whereas `thumbnailData` is read after it. An id
      // without an entry succeeds.
      if (auto it = outcomes.find(remoteID); it != outcomes.end()) outcome = it->second;
    }
    if (hook) hook(remoteID);
    if (outcome == Outcome::fail) throw ConnectorError::transport("kaputt");
    if (outcome == Outcome::cancel) throw CancellationError();
    std::lock_guard lock(mutex_);
    return thumbnailData;
  }

  std::filesystem::path original(const std::string& remoteID, std::stop_token) const override {
    throw ConnectorError::notFound(remoteID);
  }

  std::optional<RemoteDetails> details(const std::string& remoteID, const std::optional<std::string>&,
                                       std::stop_token) const override {
    std::lock_guard lock(mutex_);
    detailRequests.push_back(remoteID);
    if (failingDetails.contains(remoteID)) throw ConnectorError::transport("kaputt");
    if (auto it = detailsByID.find(remoteID); it != detailsByID.end()) return it->second;
    return std::nullopt;
  }

  // Script
  bool providesDetails_ = false;
  std::map<std::string, ChangeBatch> pages;  // by cursor; "" for none
  // While set, each listing call throws it, after the cursor was logged and the hook has run.
  std::exception_ptr listingError;
  // Parts handed over before the batch (changesInParts).
  std::vector<ListingPart> listingParts;
  std::map<std::string, Outcome> outcomes;
  std::map<std::string, RemoteDetails> detailsByID;
  std::set<std::string> failingDetails;
  std::function<void()> onChanges;
  std::function<void(const std::string&)> onThumbnail;
  // A picture the grid can decode: a sync keeps only those.
  Blob thumbnailData = makeJPEG(8, 8);

  // Record
  mutable std::vector<std::optional<std::string>> requestedCursors;
  mutable std::vector<std::string> thumbnailRequests;
  mutable std::vector<std::string> detailRequests;
  mutable std::atomic<int> peakInFlight{0};

 private:
  mutable std::mutex mutex_;
  mutable std::atomic<int> inFlight_{0};
};

inline RemoteChange upsert(const std::string& remoteID, std::optional<Date> capturedAt = std::nullopt) {
  return RemoteChange::upsert(RemoteItem{remoteID, remoteID, capturedAt, std::nullopt, std::nullopt, "r1", std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt});
}

}  // namespace pelvaro::testing
