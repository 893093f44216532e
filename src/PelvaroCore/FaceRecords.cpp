/*
 * Builds records from result rows by column name, so queries must yield these names, as in
 * "f.quality AS score". A NULL score becomes an empty optional.
 */
#include "PelvaroCore/FaceRecords.h"

namespace pelvaro {

FaceScanItem FaceScanItem::fromRow(const Row& row) {
  return {row.get<std::int64_t>("id"), row.get<std::int64_t>("sourceID"), row.get<std::string>("remoteID"),
          row.get<int>("rotation")};
}

FaceScanCounts FaceScanCounts::fromRow(const Row& row) {
  return {row.get<std::int64_t>("done"), row.get<std::int64_t>("total")};
}

FaceThumb FaceThumb::fromRow(const Row& row) {
  return {row.get<std::int64_t>("id"), row.get<std::int64_t>("assetID"), row.get<std::optional<double>>("score")};
}

}  // namespace pelvaro
