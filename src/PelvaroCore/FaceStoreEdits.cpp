/*
 * Applies the user's decisions on suggested, grouped and single faces, and reads the lists those
 * decisions are made from. A decision is a row in face_assignments whose origin is 'manual' or
 * 'rejected'; recognition adds 'suggested' rows, and a face with neither a manual nor a suggested
 * row counts as unknown. Naming several faces takes one write per face, while the other edits do
 * all their steps in a single write. Within a write, old rows go before new ones are inserted, and
 * persons are removed after the assignments have changed.
 */
#include "PelvaroCore/FaceStore.h"
#include "PelvaroCore/IdChunks.h"

namespace pelvaro {

namespace {

// A face is unknown while it is neither named nor suggested.
constexpr std::string_view kUnknown =
    "NOT EXISTS (SELECT 1 FROM face_assignments WHERE faceID = f.id AND origin IN ('manual', 'suggested'))";

// `sql` followed by one placeholder per id and ")".
std::string withIdList(std::string_view sql, std::size_t count) { return std::string(sql) + placeholders(count) + ")"; }

// Placeholders bind from left to right, so the fixed values must stand before the id list in the
// SQL too. For example, {7} with ids 10 and 11 gives 7, 10, 11 for "personID = ? ... IN (?, ?)".
Arguments arguments(std::initializer_list<Value> leading, const std::vector<std::int64_t>& ids) {
  Arguments result(leading);
  result.insert(result.end(), ids.begin(), ids.end());
  return result;
}

// Shared by singleFaces and singleFaceCount so that list and count agree; the query around it must
// use the aliases f and a. boxWidth > 0 leaves out hand tags, and the quality limit is inclusive:
// 0.3 is listed, 0.29 is not.
std::string singleFacesWhere() {
  return "WHERE f.clusterID IS NULL AND f.ignored = 0 AND f.boxWidth > 0 AND f.quality >= 0.3\n"
         "AND a.hidden = 0 AND a.duplicateOf IS NULL\n"
         "AND " +
         std::string(kUnknown);
}

// Every unknown face of the group, on hidden photos too.
std::vector<std::int64_t> groupFaceIDs(Database& db, std::int64_t clusterID) {
  return db.read([&](Connection& c) {
    return c.fetchAll<std::int64_t>("SELECT id FROM faces f WHERE clusterID = ?\nAND " + std::string(kUnknown),
                                    {clusterID});
  });
}

}  // namespace

std::vector<FaceThumb> FaceStore::suggestedFaces(std::int64_t personID) const {
  return db_->read([&](Connection& c) {
    // The score here comes from the assignment, not from the face's quality. Suggestions on hidden
    // photos are filtered out, not deleted.
    return c.fetchAll<FaceThumb>(
        "SELECT f.id, f.assetID, fa.score FROM face_assignments fa\n"
        "JOIN faces f ON f.id = fa.faceID JOIN assets a ON a.id = f.assetID\n"
        "WHERE fa.personID = ? AND fa.origin = 'suggested' AND a.hidden = 0\n"
        "ORDER BY fa.score DESC",
        {personID});
  });
}

void FaceStore::confirmFaces(const std::vector<std::int64_t>& faceIDs, std::int64_t personID) const {
  db_->write([&](Connection& c) {
    for (const auto faceID : faceIDs) {
      // Every row of the face goes, whichever person it points to, so neither a rival suggestion
      // nor an old rejection outlives the name.
      c.execute("DELETE FROM face_assignments WHERE faceID = ?", {faceID});
      c.execute("INSERT INTO face_assignments (faceID, personID, origin) VALUES (?, ?, 'manual')", {faceID, personID});
      c.execute("UPDATE faces SET clusterID = NULL WHERE id = ?", {faceID});
    }
  });
}

void FaceStore::rejectFaces(const std::vector<std::int64_t>& faceIDs, std::int64_t personID) const {
  db_->write([&](Connection& c) {
    for (const auto faceID : faceIDs) {
      // Only this person's row goes; a name or suggestion for somebody else stays. Deleting first
      // also means that a face listed twice, or rejected before, ends with a single row.
      c.execute("DELETE FROM face_assignments WHERE faceID = ? AND personID = ?", {faceID, personID});
      c.execute("INSERT INTO face_assignments (faceID, personID, origin) VALUES (?, ?, 'rejected')",
                {faceID, personID});
    }
  });
}

void FaceStore::dissolvePerson(std::int64_t personID) const {
  db_->write([&](Connection& c) {
    // The ids must be read before the delete below, which removes the only link used here from
    // person to faces. Origin is not filtered, so suggested and rejected faces are included.
    const auto faceIDs = c.fetchAll<std::int64_t>("SELECT faceID FROM face_assignments WHERE personID = ?", {personID});
    c.execute("DELETE FROM face_assignments WHERE personID = ?", {personID});
    if (!faceIDs.empty()) {
      const Arguments ids = idArguments(faceIDs);
      c.execute(withIdList("DELETE FROM faces WHERE boxWidth = 0 AND id IN (", faceIDs.size()), ids);
      // Hand tags deleted just above match nothing here. The remaining faces can appear among the
      // single faces again if they meet the other conditions of singleFacesWhere.
      c.execute(withIdList("UPDATE faces SET clusterID = NULL, ignored = 0 WHERE id IN (", faceIDs.size()), ids);
    }
    c.execute("DELETE FROM persons WHERE id = ?", {personID});
  });
}

void FaceStore::removePhotosFromPerson(std::int64_t personID, const std::vector<std::int64_t>& assetIDs) const {
  if (assetIDs.empty()) return;
  db_->write([&](Connection& c) {
    // Collected up front because the loop deletes the rows this query joins. Faces already
    // rejected for the person need no change and are left out.
    const auto faceIDs = c.fetchAll<std::int64_t>(
        withIdList("SELECT fa.faceID FROM face_assignments fa JOIN faces f ON f.id = fa.faceID\n"
                   "WHERE fa.personID = ? AND fa.origin IN ('manual', 'suggested') AND f.assetID IN (",
                   assetIDs.size()),
        arguments({personID}, assetIDs));
    for (const auto faceID : faceIDs) {
      c.execute("DELETE FROM face_assignments WHERE faceID = ? AND personID = ?", {faceID, personID});
      // This must precede the insert, whose EXISTS test relies on it: with boxWidth 0 the face is
      // gone and no rejection is written, with boxWidth 0.2 it remains and gets one.
      c.execute("DELETE FROM faces WHERE id = ? AND boxWidth = 0", {faceID});
      c.execute(
          "INSERT OR IGNORE INTO face_assignments (faceID, personID, origin)\n"
          "SELECT ?, ?, 'rejected' WHERE EXISTS (SELECT 1 FROM faces WHERE id = ?)",
          {faceID, personID, faceID});
    }
    // Checked only after the loop, when the manual rows are final. The person stays as long as a
    // face on some other photo is still named for it.
    c.execute(
        "DELETE FROM persons WHERE id = ? AND id NOT IN (SELECT personID FROM face_assignments WHERE origin = "
        "'manual')",
        {personID});
    // If the person was just deleted, its leftover rows go too, including the rejections written
    // in the loop.
    c.execute("DELETE FROM face_assignments WHERE personID NOT IN (SELECT id FROM persons)");
  });
}

void FaceStore::movePhotos(std::int64_t personID, std::string_view name,
                           const std::vector<std::int64_t>& assetIDs) const {
  // The name is checked even when there are no photos, so a blank one fails here; nameFaces
  // returns on an empty list before it checks.
  const std::string checked = checkedName(name);
  if (assetIDs.empty()) return;
  db_->write([&](Connection& c) {
    auto target = c.fetchOne<std::int64_t>("SELECT id FROM persons WHERE name = ? COLLATE NOCASE", {checked});
    if (!target) {
      c.execute("INSERT INTO persons (name) VALUES (?)", {checked});
      target = c.lastInsertRowID();
    }
    // The name may match this very person, in any case of its letters. Going on would give each
    // boxed face both a manual and a rejected row for the same person.
    if (*target == personID) return;
    struct Moved {
      std::int64_t faceID;
      double boxWidth;
    };
    // boxWidth is carried along to tell hand tags from detected faces once the query is over.
    std::vector<Moved> moved;
    c.forEachRow(withIdList("SELECT fa.faceID, f.boxWidth FROM face_assignments fa JOIN faces f ON f.id = fa.faceID\n"
                            "WHERE fa.personID = ? AND fa.origin IN ('manual', 'suggested') AND f.assetID IN (",
                            assetIDs.size()),
                 arguments({personID}, assetIDs), [&](const Row& row) {
                   moved.push_back({row.get<std::int64_t>(0), row.get<double>(1)});
                 });
    for (const auto& [faceID, boxWidth] : moved) {
      // Clears rows for all persons, the target included, so an earlier suggestion or rejection
      // for the target cannot stand beside the new name.
      c.execute("DELETE FROM face_assignments WHERE faceID = ?", {faceID});
      c.execute("INSERT INTO face_assignments (faceID, personID, origin) VALUES (?, ?, 'manual')", {faceID, *target});
      // A hand tag has no face to be suggested for the former person again.
      if (boxWidth > 0)
        c.execute("INSERT INTO face_assignments (faceID, personID, origin) VALUES (?, ?, 'rejected')",
                  {faceID, personID});
      c.execute("UPDATE faces SET clusterID = NULL WHERE id = ?", {faceID});
    }
    // Removes the former person if its last named face has moved. A target created above goes as
    // well when no face matched, so no empty person is left behind.
    c.execute("DELETE FROM persons WHERE id NOT IN (SELECT personID FROM face_assignments WHERE origin = 'manual')");
  });
}

// Finds the groups first, then runs one more query per group for its preview faces. The minimum
// applies to the visible count: a group of 5 unknown faces with 3 on visible photos counts as 3
// and is dropped at a minimum of 4.
std::vector<UnknownGroup> FaceStore::unknownGroups(Connection& db, std::int64_t minimumCount, std::int64_t limit) {
  std::vector<UnknownGroup> groups;
  // Read from the grouped faces, each photo by its id: without statistics SQLite
  // would otherwise walk every visible photo of the library and look for faces
  // on each, also in a library without any (the sidebar asks at every change).
  db.forEachRow(
      "SELECT f.clusterID, COUNT(*) AS count FROM faces f CROSS JOIN assets a ON a.id = f.assetID\n"
      "WHERE f.clusterID IS NOT NULL AND a.hidden = 0\n"
      "AND " +
          std::string(kUnknown) +
          "\n"
          "GROUP BY f.clusterID HAVING COUNT(*) >= ? ORDER BY count DESC LIMIT ?",
      {minimumCount, limit}, [&](const Row& row) {
        groups.push_back({row.get<std::int64_t>("clusterID"), row.get<std::int64_t>("count"), {}});
      });
  // The faces shown may include faces on hidden photos, which the count leaves out.
  for (auto& group : groups)
    group.faces = db.fetchAll<FaceThumb>(
        "SELECT f.id, f.assetID, f.quality AS score FROM faces f\n"
        "WHERE f.clusterID = ?\n"
        "AND " +
            std::string(kUnknown) +
            "\n"
            "ORDER BY f.quality DESC LIMIT 12",
        {group.id});
  return groups;
}

// Unlike the preview in unknownGroups, this has no limit of 12 and leaves out hidden photos.
// nameGroup and hideGroup still reach the group's faces on hidden photos.
std::vector<FaceThumb> FaceStore::groupFaces(std::int64_t clusterID) const {
  return db_->read([&](Connection& c) {
    return c.fetchAll<FaceThumb>(
        "SELECT f.id, f.assetID, f.quality AS score FROM faces f JOIN assets a ON a.id = f.assetID\n"
        "WHERE f.clusterID = ? AND a.hidden = 0\n"
        "AND " +
            std::string(kUnknown) +
            "\n"
            "ORDER BY f.quality DESC",
        {clusterID});
  });
}

std::vector<FaceThumb> FaceStore::singleFaces(std::int64_t limit) const {
  return db_->read([&](Connection& db) { return singleFaces(db, limit); });
}

std::pair<std::vector<UnknownGroup>, std::int64_t> FaceStore::unknownGroupsAndSingleCount(std::int64_t minimumCount,
                                                                                          std::int64_t limit) const {
  // One read for both, so that groups and count describe the same state of the index.
  return db_->read([&](Connection& db) {
    return std::pair{unknownGroups(db, minimumCount, limit), singleFaceCount(db)};
  });
}

std::vector<FaceThumb> FaceStore::singleFaces(Connection& db, std::int64_t limit) {
  return db.fetchAll<FaceThumb>(
      "SELECT f.id, f.assetID, f.quality AS score FROM faces f JOIN assets a ON a.id = f.assetID\n" +
          singleFacesWhere() + "\nORDER BY f.quality DESC LIMIT ?",
      {limit});
}

std::int64_t FaceStore::singleFaceCount(Connection& db) {
  return db
      .fetchOne<std::int64_t>("SELECT COUNT(*) FROM faces f JOIN assets a ON a.id = f.assetID\n" + singleFacesWhere())
      .value_or(0);
}

void FaceStore::nameFaces(const std::vector<std::int64_t>& faceIDs, std::string_view name) const {
  if (faceIDs.empty()) return;
  const std::string checked = checkedName(name);
  // assignFace leaves clusterID as it is; a named face drops out of the group lists because
  // kUnknown excludes it.
  for (const auto faceID : faceIDs) db_->write([&](Connection& c) { assignFace(c, faceID, checked); });
}

void FaceStore::hideFaces(const std::vector<std::int64_t>& faceIDs) const {
  if (faceIDs.empty()) return;
  db_->write([&](Connection& c) {
    // Both columns matter: ignored keeps the face out of the single faces, while the group queries
    // do not test ignored and lose the face only through its cleared clusterID.
    c.execute(withIdList("UPDATE faces SET ignored = 1, clusterID = NULL WHERE id IN (", faceIDs.size()),
              idArguments(faceIDs));
  });
}

void FaceStore::nameGroup(std::int64_t clusterID, std::string_view name) const {
  nameFaces(groupFaceIDs(*db_, clusterID), name);
}

// Faces of the group that are named or suggested keep their clusterID and stay unhidden. The
// condition is written out because kUnknown expects the alias f, which this UPDATE does not have.
void FaceStore::hideGroup(std::int64_t clusterID) const {
  db_->write([&](Connection& c) {
    c.execute(
        "UPDATE faces SET ignored = 1, clusterID = NULL WHERE clusterID = ?\n"
        "AND NOT EXISTS (SELECT 1 FROM face_assignments WHERE faceID = faces.id AND origin IN ('manual', 'suggested'))",
        {clusterID});
  });
}

}  // namespace pelvaro
