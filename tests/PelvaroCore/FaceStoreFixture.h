/*
 * Gives each test an in-memory index with one local-folder source, plus helpers that write rows
 * into it and read them back. SetUp stores the source id that photo() files its assets under.
 * photo(), person() and face() return row ids that feed later calls, so a test builds a photo
 * first, then its face, then the assignment to a person. Helpers go through the database of
 * index_, so code given index_ works on the same rows.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/FaceVector.h"
#include "PelvaroCore/PelvaroDatabase.h"

namespace pelvaro::testing {

// A temporary index with helpers that write faces, persons and assignments
// directly, so that each test sets up exactly the state it needs.
class FaceStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { source_ = *index_.addSource(SourceKind::localFolder, "Fotos", "/fotos", std::nullopt).id; }

  std::int64_t photo(const std::string& remoteID, AnalysisState state = AnalysisState::thumbnailed,
                     std::optional<Date> capturedAt = std::nullopt) {
    return index_.database().write([&](Connection& c) {
      Asset asset = Asset::make(source_, remoteID, remoteID, capturedAt);
      asset.state = state;
      asset.insert(c);
      return *asset.id;
    });
  }

  // A detected face; an empty `vector` stores the empty blob.
  std::int64_t face(std::int64_t assetID, double x = 0.1, double y = 0.1, double width = 0.2, double height = 0.2,
                    double quality = 0.9, const std::vector<float>& vector = {1, 0}) {
    return index_.database().write([&](Connection& c) {
      // The id starts empty and is read only after insert has filled it in; the fields are
      // positional, so their order must match the declaration of Face.
      Face f{std::nullopt, assetID, x, y, width, height, quality, FaceVector::encode(vector), std::nullopt};
      f.insert(c);
      return *f.id;
    });
  }

  std::int64_t person(const std::string& name) {
    return index_.database().write([&](Connection& c) {
      Person p{std::nullopt, name, std::nullopt, std::nullopt};
      p.insert(c);
      return *p.id;
    });
  }

  void assign(std::int64_t faceID, std::int64_t personID, const std::string& origin,
              std::optional<double> score = std::nullopt) {
    // Without a score the column is written as NULL.
    sql("INSERT INTO face_assignments (faceID, personID, origin, score) VALUES (?, ?, ?, ?)",
        {faceID, personID, origin, score});
  }

  void sql(const std::string& statement, const Arguments& arguments = {}) {
    index_.database().write([&](Connection& c) { c.execute(statement, arguments); });
  }

  template <class T>
  T value(const std::string& query, const Arguments& arguments = {}) {
    // The result is dereferenced unchecked, so the query must return a row. For a column that may
    // be NULL, T itself has to be an optional, as in cluster().
    return index_.database().read([&](Connection& c) { return *c.fetchOne<T>(query, arguments); });
  }

  // The face's assignments as (person name, origin), by person id.
  std::vector<std::pair<std::string, std::string>> assignments(std::int64_t faceID) {
    return index_.database().read([&](Connection& c) {
      std::vector<std::pair<std::string, std::string>> rows;
      c.forEachRow(
          "SELECT p.name, fa.origin FROM face_assignments fa JOIN persons p ON p.id = fa.personID "
          "WHERE fa.faceID = ? ORDER BY p.id",
          {faceID}, [&](const Row& row) { rows.emplace_back(row.get<std::string>(0), row.get<std::string>(1)); });
      return rows;
    });
  }

  std::vector<std::string> personNames() {
    return index_.database().read(
        [](Connection& c) { return c.fetchAll<std::string>("SELECT name FROM persons ORDER BY id"); });
  }

  bool exists(std::int64_t faceID) {
    // COUNT yields a row even when the face is gone, so this works for deleted faces, while
    // cluster() and ignored() need the face to exist.
    return value<std::int64_t>("SELECT COUNT(*) FROM faces WHERE id = ?", {faceID}) == 1;
  }
  std::optional<std::int64_t> cluster(std::int64_t faceID) {
    return value<std::optional<std::int64_t>>("SELECT clusterID FROM faces WHERE id = ?", {faceID});
  }
  bool ignored(std::int64_t faceID) { return value<bool>("SELECT ignored FROM faces WHERE id = ?", {faceID}); }

  AssetIndex index_{PelvaroDatabase::inMemory()};
  std::int64_t source_ = 0;
};

}  // namespace pelvaro::testing
