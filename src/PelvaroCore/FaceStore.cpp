#include <algorithm>
#include <utility>

#include "PelvaroCore/FaceStore.h"
#include "PelvaroCore/FaceVector.h"

namespace pelvaro {

namespace {

// A person exists only while some face is named for it by hand.
void sweepPersons(Connection& c) {
  c.execute("DELETE FROM persons WHERE id NOT IN (SELECT personID FROM face_assignments WHERE origin = 'manual')");
}

// A kept face and a new box are the same face when their overlap covers more
// than half of the smaller box. Boxes that only touch overlap by nothing.
bool sameFace(const FaceBox& box, const FaceTag& kept) {
  if (!(box.width > 0) || !(kept.boxWidth > 0)) return false;
  const double overlapWidth = std::min(box.x + box.width, kept.boxX + kept.boxWidth) - std::max(box.x, kept.boxX);
  const double overlapHeight = std::min(box.y + box.height, kept.boxY + kept.boxHeight) - std::max(box.y, kept.boxY);
  if (!(overlapWidth > 0) || !(overlapHeight > 0)) return false;
  const double smaller = std::min(box.width * box.height, kept.boxWidth * kept.boxHeight);
  return overlapWidth * overlapHeight / smaller > 0.5;
}

}  // namespace

// Faces and persons

std::vector<std::int64_t> FaceStore::saveFaces(std::int64_t assetID, const std::vector<FaceBox>& boxes,
                                               std::vector<std::int64_t>* replaced) const {
  auto [saved, deleted] = db_->write([&](Connection& c) {
    auto removed = c.fetchAll<std::int64_t>(
        "DELETE FROM faces WHERE assetID = ? AND boxWidth > 0\n"
        "AND id NOT IN (SELECT faceID FROM face_assignments WHERE origin IN ('manual', 'rejected'))\n"
        "RETURNING id",
        {assetID});
    const auto kept = c.fetchAll<FaceTag>(
        "SELECT id, boxX, boxY, boxWidth, boxHeight, NULL AS personID, NULL AS personName, 0 AS isSuggestion\n"
        "FROM faces WHERE assetID = ? AND boxWidth > 0",
        {assetID});
    std::vector<std::int64_t> ids;
    ids.reserve(boxes.size());
    for (const FaceBox& box : boxes) {
      const Blob blob = box.embedding ? FaceVector::encode(*box.embedding) : Blob{};
      const auto match =
          std::find_if(kept.begin(), kept.end(), [&](const FaceTag& face) { return sameFace(box, face); });
      if (match != kept.end()) {
        // The kept face keeps its box and stays a candidate for later boxes.
        if (!blob.empty())
          c.execute("UPDATE faces SET embedding = ?, quality = ? WHERE id = ?", {blob, box.quality, match->id});
        ids.push_back(match->id);
        continue;
      }
      c.execute(
          "INSERT INTO faces (assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding)\n"
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          {assetID, box.x, box.y, box.width, box.height, box.quality, blob});
      ids.push_back(c.lastInsertRowID());
    }
    c.execute("UPDATE assets SET facesScannedAt = ? WHERE id = ?", {now(), assetID});
    sweepPersons(c);
    return std::pair(std::move(ids), std::move(removed));
  });
  if (replaced) *replaced = std::move(deleted);
  return std::move(saved);
}

std::int64_t FaceStore::tagPerson(std::string_view name, std::int64_t assetID) const {
  // The name is checked before anything is written, and tag and name are one
  // transaction, so that no tag is ever left without its person.
  const std::string checked = checkedName(name);
  return db_->write([&](Connection& c) {
    c.execute(
        "INSERT INTO faces (assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding) "
        "VALUES (?, 0, 0, 0, 0, 0, x'')",
        {assetID});
    const auto faceID = c.lastInsertRowID();
    assignFace(c, faceID, checked);
    return faceID;
  });
}

void FaceStore::assignFace(std::int64_t faceID, std::string_view name) const {
  const std::string checked = checkedName(name);
  db_->write([&](Connection& c) { assignFace(c, faceID, checked); });
}

void FaceStore::assignFace(Connection& c, std::int64_t faceID, const std::string& name) {
  auto personID = c.fetchOne<std::int64_t>("SELECT id FROM persons WHERE name = ? COLLATE NOCASE", {name});
  if (!personID) {
    c.execute("INSERT INTO persons (name, representativeFaceID) VALUES (?, ?)", {name, faceID});
    personID = c.lastInsertRowID();
  }
  c.execute("DELETE FROM face_assignments WHERE faceID = ?", {faceID});
  c.execute("INSERT INTO face_assignments (faceID, personID, origin) VALUES (?, ?, 'manual')", {faceID, *personID});
  sweepPersons(c);
}

void FaceStore::unassignFace(std::int64_t faceID) const {
  db_->write([&](Connection& c) {
    c.execute("DELETE FROM face_assignments WHERE faceID = ?", {faceID});
    c.execute("DELETE FROM faces WHERE id = ? AND boxWidth = 0", {faceID});
    sweepPersons(c);
  });
}

std::int64_t FaceStore::renamePerson(std::int64_t personID, std::string_view name) const {
  const std::string checked = checkedName(name);
  return db_->write([&](Connection& c) {
    const auto other = c.fetchOne<std::int64_t>("SELECT id FROM persons WHERE name = ? COLLATE NOCASE AND id <> ?",
                                                {checked, personID});
    if (!other) {
      c.execute("UPDATE persons SET name = ? WHERE id = ?", {checked, personID});
      return personID;
    }
    // Where the other person only holds a suggestion or a rejection for a face
    // the user named as this person, the name wins; otherwise it would stay
    // behind in the move below and vanish with this person.
    c.execute(
        "DELETE FROM face_assignments WHERE personID = ? AND origin <> 'manual'\n"
        "AND faceID IN (SELECT faceID FROM face_assignments WHERE personID = ? AND origin = 'manual')",
        {*other, personID});
    c.execute("UPDATE OR IGNORE face_assignments SET personID = ? WHERE personID = ?", {*other, personID});
    c.execute("DELETE FROM persons WHERE id = ?", {personID});
    return *other;
  });
}

// Face scan

std::vector<FaceScanItem> FaceStore::pendingFaceScans(int limit, const std::set<std::int64_t>& skipped) const {
  if (limit <= 0) return {};
  auto rows = db_->read([&](Connection& c) {
    return c.fetchAll<FaceScanItem>(
        "SELECT id, sourceID, remoteID, rotation FROM assets\n"
        "WHERE facesScannedAt IS NULL AND state = 'thumbnailed' AND duplicateOf IS NULL AND hidden = 0\n"
        "ORDER BY capturedAt IS NULL, capturedAt DESC, id DESC\n"
        "LIMIT ?",
        {static_cast<std::int64_t>(limit) + static_cast<std::int64_t>(skipped.size())});
  });
  std::erase_if(rows, [&](const FaceScanItem& item) { return skipped.contains(item.id); });
  if (rows.size() > static_cast<std::size_t>(limit)) rows.resize(static_cast<std::size_t>(limit));
  return rows;
}

FaceScanCounts FaceStore::faceScanCounts() const {
  return db_->read([](Connection& db) { return faceScanCounts(db); });
}

FaceScanCounts FaceStore::faceScanCounts(Connection& db) {
  return db
      .fetchOne<FaceScanCounts>(
          "SELECT COUNT(CASE WHEN facesScannedAt IS NOT NULL THEN 1 END) AS done, COUNT(*) AS total FROM assets\n"
          "WHERE state = 'thumbnailed' AND duplicateOf IS NULL AND hidden = 0")
      .value_or(FaceScanCounts{});
}

// Recognition

FaceSamples FaceStore::faceSamples() const {
  return db_->read([](Connection& c) {
    FaceSamples result;
    c.forEachRow(
        "SELECT f.id, f.quality, f.embedding, f.ignored,\n"
        "(SELECT personID FROM face_assignments WHERE faceID = f.id AND origin = 'manual' LIMIT 1) AS personID\n"
        "FROM faces f CROSS JOIN assets a ON a.id = f.assetID\n"  // from the faces, not every photo
        "WHERE length(f.embedding) > 0 AND a.hidden = 0",
        {}, [&](const Row& row) {
          result.samples.push_back({row.get<std::int64_t>("id"), row.get<double>("quality"),
                                    FaceVector::decode(row.get<Blob>("embedding")),
                                    row.get<std::optional<std::int64_t>>("personID"), row.get<bool>("ignored")});
        });
    c.forEachRow("SELECT faceID, personID FROM face_assignments WHERE origin = 'rejected'", {}, [&](const Row& row) {
      result.rejected.emplace(row.get<std::int64_t>("faceID"), row.get<std::int64_t>("personID"));
    });
    return result;
  });
}

void FaceStore::saveSuggestions(Connection& c, const std::vector<FaceSuggestion>& suggestions) {
  c.execute("DELETE FROM face_assignments WHERE origin = 'suggested'");
  // The user may have deleted or named faces, or deleted persons, while the pass
  // ran: such a suggestion is skipped here rather than failing the whole pass on
  // its foreign key or suggesting a person for a face that has a name.
  for (const auto& s : suggestions)
    c.execute(
        "INSERT OR IGNORE INTO face_assignments (faceID, personID, origin, score)\n"
        "SELECT ?1, ?2, 'suggested', ?3\n"
        "WHERE EXISTS (SELECT 1 FROM faces WHERE id = ?1) AND EXISTS (SELECT 1 FROM persons WHERE id = ?2)\n"
        "AND NOT EXISTS (SELECT 1 FROM face_assignments WHERE faceID = ?1 AND origin = 'manual')",
        {s.faceID, s.personID, s.score});
}

void FaceStore::saveRecognition(const std::vector<FaceSuggestion>& suggestions,
                                const std::map<std::int64_t, std::int64_t>& groups) const {
  db_->write([&](Connection& c) {
    saveSuggestions(c, suggestions);
    c.execute("UPDATE faces SET clusterID = NULL WHERE clusterID IS NOT NULL");
    for (const auto& [faceID, clusterID] : groups)
      c.execute("UPDATE faces SET clusterID = ? WHERE id = ?", {clusterID, faceID});
  });
}

void FaceStore::saveSuggestions(const std::vector<FaceSuggestion>& suggestions) const {
  db_->write([&](Connection& c) { saveSuggestions(c, suggestions); });
}

void FaceStore::requeueFacesWithoutEmbedding() const {
  db_->write([](Connection& c) {
    c.execute(
        "UPDATE assets SET facesScannedAt = NULL\n"
        "WHERE id IN (SELECT assetID FROM faces WHERE length(embedding) = 0 AND boxWidth > 0)");
  });
}

}  // namespace pelvaro
