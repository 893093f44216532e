/*
 * Turns database rows into index records and back. The enum tables at the top fix the text under
 * which each kind, state and origin is stored, and both conversion directions read the same table,
 * so they cannot drift apart. Records with an id of their own are inserted through one helper that
 * builds the statement and hands back the row id, which the record then keeps. Rows that refer to
 * others by id therefore have to be inserted after them: source before asset, asset before face,
 * face and person before assignment.
 */
#include "PelvaroCore/Records.h"

#include <array>
#include <utility>

namespace pelvaro {

namespace {

// Compares the text exactly, case included; a text not in the table gives nothing rather than a
// default value.
template <class E, std::size_t N>
std::optional<E> lookUp(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
  for (const auto& [value, name] : table)
    if (name == text) return value;
  return std::nullopt;
}

// A value without an entry gives an empty text, not an error, so a new enumerator needs its table
// entry before it is stored. The view points at a string literal and stays valid after the call.
template <class E, std::size_t N>
std::string_view nameOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [candidate, name] : table)
    if (candidate == value) return name;
  return {};
}

// These texts are what existing rows hold: changing one makes rows written earlier unreadable as
// that kind.
constexpr std::array<std::pair<SourceKind, std::string_view>, 5> kSourceKinds{{
    {SourceKind::photoKit, "photoKit"},
    {SourceKind::dropbox, "dropbox"},
    {SourceKind::googleDrive, "googleDrive"},
    {SourceKind::oneDrive, "oneDrive"},
    {SourceKind::localFolder, "localFolder"},
}};

// SQL elsewhere spells these texts out; the hashing of photos, for instance, selects 'thumbnailed'
// and 'facesDone', so a change here has to be made there too.
constexpr std::array<std::pair<AnalysisState, std::string_view>, 4> kAnalysisStates{{
    {AnalysisState::pending, "pending"},
    {AnalysisState::thumbnailed, "thumbnailed"},
    {AnalysisState::facesDone, "facesDone"},
    {AnalysisState::failed, "failed"},
}};

// The stored text for `automatic` is "suggested", not the enumerator's name; queries on the column
// have to use the stored one.
constexpr std::array<std::pair<AssignmentOrigin, std::string_view>, 3> kOrigins{{
    {AssignmentOrigin::automatic, "suggested"},
    {AssignmentOrigin::manual, "manual"},
    {AssignmentOrigin::rejected, "rejected"},
}};

// Inserts `values` under `columns`, leaving the id to SQLite when absent.
std::int64_t insertRow(Connection& db, std::string_view table, std::optional<std::int64_t> id,
                       std::vector<std::string_view> columns, Arguments values) {
  // Id and column name both go to the front, which keeps each value at the position of its column.
  // Both lists are the function's own copies.
  if (id) {
    columns.insert(columns.begin(), "id");
    values.insert(values.begin(), Value(*id));
  }
  std::string sql = "INSERT INTO " + std::string(table) + " (";
  std::string marks;
  // One mark per column: a person with id 7 gives "INSERT INTO persons
  // (id,name,representativeFaceID,centroid) VALUES (?,?,?,?)", without the id three columns and
  // three marks.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? "," : "") + std::string(columns[i]);
    marks += i ? ",?" : "?";
  }
  sql += ") VALUES (" + marks + ")";
  db.execute(sql, values);
  // Read straight after the insert, before another one on this connection can replace it.
  return db.lastInsertRowID();
}

}  // namespace

std::string_view storedText(SourceKind kind) { return nameOf(kSourceKinds, kind); }
// The unnamed second parameter carries no data; it only selects the overload, since functions
// cannot differ by return type alone.
std::optional<SourceKind> fromStoredText(std::string_view text, std::type_identity<SourceKind>) {
  return lookUp(kSourceKinds, text);
}
std::string_view storedText(AnalysisState state) { return nameOf(kAnalysisStates, state); }
std::optional<AnalysisState> fromStoredText(std::string_view text, std::type_identity<AnalysisState>) {
  return lookUp(kAnalysisStates, text);
}
std::string_view storedText(AssignmentOrigin origin) { return nameOf(kOrigins, origin); }
std::optional<AssignmentOrigin> fromStoredText(std::string_view text, std::type_identity<AssignmentOrigin>) {
  return lookUp(kOrigins, text);
}

// The values are matched to the members by position, so their order has to follow the declaration.
// Swapping two of the optional texts would still compile.
SourceAccount SourceAccount::fromRow(const Row& row) {
  return {row.get<std::optional<std::int64_t>>("id"),
          row.get<SourceKind>("kind"),
          row.get<std::string>("displayName"),
          row.get<std::optional<std::string>>("syncCursor"),
          row.get<std::optional<std::string>>("rootPath"),
          row.get<std::optional<std::string>>("rootFolderID")};
}

// The id is assigned only once the insert has succeeded. Inserting the same object again would
// then send that id instead of asking for a new one.
void SourceAccount::insert(Connection& db) {
  id = insertRow(db, "sources", id, {"kind", "displayName", "syncCursor", "rootPath", "rootFolderID"},
                 {kind, displayName, syncCursor, rootPath, rootFolderID});
}

Asset Asset::make(std::int64_t sourceID, std::string remoteID, std::optional<std::string> path,
                  std::optional<Date> capturedAt) {
  Asset asset;
  asset.sourceID = sourceID;
  asset.remoteID = std::move(remoteID);
  asset.path = std::move(path);
  asset.capturedAt = capturedAt;
  return asset;
}

Asset Asset::fromRow(const Row& row) {
  Asset a;
  a.id = row.get<std::optional<std::int64_t>>("id");
  a.sourceID = row.get<std::int64_t>("sourceID");
  a.remoteID = row.get<std::string>("remoteID");
  a.path = row.get<std::optional<std::string>>("path");
  a.capturedAt = row.get<std::optional<Date>>("capturedAt");
  a.latitude = row.get<std::optional<double>>("latitude");
  a.longitude = row.get<std::optional<double>>("longitude");
  a.pixelWidth = row.get<std::optional<std::int64_t>>("pixelWidth");
  a.pixelHeight = row.get<std::optional<std::int64_t>>("pixelHeight");
  // Signed, though the hash is 64 plain bits: one with bit 63 set reads as negative, so compare
  // bits, not size.
  a.perceptualHash = row.get<std::optional<std::int64_t>>("perceptualHash");
  a.revision = row.get<std::optional<std::string>>("revision");
  a.state = row.get<AnalysisState>("state");
  a.hidden = row.get<bool>("hidden");
  a.facesScannedAt = row.get<std::optional<Date>>("facesScannedAt");
  a.detailsCheckedAt = row.get<std::optional<Date>>("detailsCheckedAt");
  a.contentHash = row.get<std::optional<std::string>>("contentHash");
  a.duplicateOf = row.get<std::optional<std::int64_t>>("duplicateOf");
  a.rotation = row.get<int>("rotation");
  a.similarTo = row.get<std::optional<std::int64_t>>("similarTo");
  return a;
}

void Asset::insert(Connection& db) {
  // Columns and values are paired by position alone; a new field has to go into both lists at the
  // same place, and into `fromRow`.
  id = insertRow(
      db, "assets", id,
      {"sourceID", "remoteID", "path", "capturedAt", "latitude", "longitude", "pixelWidth", "pixelHeight",
       "perceptualHash", "revision", "state", "hidden", "facesScannedAt", "detailsCheckedAt", "contentHash",
       "duplicateOf", "rotation", "similarTo"},
      {sourceID, remoteID, path, capturedAt, latitude, longitude, pixelWidth, pixelHeight, perceptualHash, revision,
       state, hidden, facesScannedAt, detailsCheckedAt, contentHash, duplicateOf, rotation, similarTo});
}

Face Face::fromRow(const Row& row) {
  return {row.get<std::optional<std::int64_t>>("id"),
          row.get<std::int64_t>("assetID"),
          row.get<double>("boxX"),
          row.get<double>("boxY"),
          row.get<double>("boxWidth"),
          row.get<double>("boxHeight"),
          row.get<double>("quality"),
          row.get<Blob>("embedding"),
          row.get<std::optional<std::string>>("cropFile")};
}

void Face::insert(Connection& db) {
  id = insertRow(db, "faces", id,
                 {"assetID", "boxX", "boxY", "boxWidth", "boxHeight", "quality", "embedding", "cropFile"},
                 {assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding, cropFile});
}

Person Person::fromRow(const Row& row) {
  return {row.get<std::optional<std::int64_t>>("id"), row.get<std::optional<std::string>>("name"),
          row.get<std::optional<std::int64_t>>("representativeFaceID"), row.get<std::optional<Blob>>("centroid")};
}

void Person::insert(Connection& db) {
  id = insertRow(db, "persons", id, {"name", "representativeFaceID", "centroid"},
                 {name, representativeFaceID, centroid});
}

FaceAssignment FaceAssignment::fromRow(const Row& row) {
  return {row.get<std::int64_t>("faceID"), row.get<std::int64_t>("personID"), row.get<AssignmentOrigin>("origin")};
}

// Has no id to receive, so it bypasses `insertRow` and leaves the record unchanged.
void FaceAssignment::insert(Connection& db) {
  db.execute("INSERT INTO face_assignments (faceID, personID, origin) VALUES (?,?,?)", {faceID, personID, origin});
}

}  // namespace pelvaro
