#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/Records.h"
#include "Platform/Date.h"

namespace pelvaro::testing {

// Arranges an index for a test whose point is not the SQL: sources through the
// index's own write, photos as records, each call one transaction, also on the
// thread that plays the GUI thread.
class IndexBuilder {
 public:
  // The minute the photos of `photos` start at (14 November 2023).
  static constexpr std::int64_t kFirstPhotoMilliseconds = 1'700'000'000'000;

  explicit IndexBuilder(const AssetIndex& index) : index_(index) {}

  // A new source; a fresh index numbers them from 1.
  std::int64_t source(SourceKind kind = SourceKind::localFolder, const std::string& name = "Bilder") const {
    const Database::ThreadPermit permit;
    return *index_.addSource(kind, name, std::nullopt, std::nullopt).id;
  }
  // The local folder "Bilder", made by the first call.
  std::int64_t folder() const {
    const Database::ThreadPermit permit;
    return *index_.findOrCreateSource(SourceKind::localFolder, "Bilder").id;
  }

  // `count` photos of `sourceID`, no path, taken a minute apart: minute n has
  // the remote id "p<n>", from `firstMinute` on. Their ids in that order.
  std::vector<std::int64_t> photos(std::int64_t sourceID, int count, std::int64_t firstMinute = 0) const {
    std::vector<Asset> assets;
    for (std::int64_t minute = firstMinute; minute < firstMinute + count; ++minute)
      assets.push_back(Asset::make(sourceID, "p" + std::to_string(minute), std::nullopt,
                                   dateFromMilliseconds(kFirstPhotoMilliseconds + minute * 60'000)));
    return insert(std::move(assets));
  }

  // The photos as given; their ids in that order.
  std::vector<std::int64_t> insert(std::vector<Asset> assets) const {
    std::vector<std::int64_t> ids;
    const Database::ThreadPermit permit;
    index_.database().write([&](Connection& c) {
      for (auto& asset : assets) {
        asset.insert(c);
        ids.push_back(*asset.id);
      }
    });
    return ids;
  }
  std::int64_t insert(Asset asset) const { return insert(std::vector{std::move(asset)}).front(); }

 private:
  const AssetIndex& index_;
};

}  // namespace pelvaro::testing
