#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/DatabaseConnection.h"
#include "Platform/Date.h"

namespace pelvaro {

// The kind of a photo source, stored by case name.
enum class SourceKind { photoKit, dropbox, googleDrive, oneDrive, localFolder };

// How far a photo has come in its analysis, stored by case name.
enum class AnalysisState { pending, thumbnailed, facesDone, failed };

// How a face came to a person: proposed by recognition ("suggested"), confirmed or
// named by the user, or rejected by the user for that person.
enum class AssignmentOrigin { automatic, manual, rejected };

std::string_view storedText(SourceKind kind);
std::optional<SourceKind> fromStoredText(std::string_view text, std::type_identity<SourceKind>);
std::string_view storedText(AnalysisState state);
std::optional<AnalysisState> fromStoredText(std::string_view text, std::type_identity<AnalysisState>);
std::string_view storedText(AssignmentOrigin origin);
std::optional<AssignmentOrigin> fromStoredText(std::string_view text, std::type_identity<AssignmentOrigin>);

// A row of table "sources".
struct SourceAccount {
  std::optional<std::int64_t> id;
  SourceKind kind = SourceKind::localFolder;
  std::string displayName;
  std::optional<std::string> syncCursor;
  std::optional<std::string> rootPath;
  std::optional<std::string> rootFolderID;

  static SourceAccount fromRow(const Row& row);
  // Inserts the row (with its id when it has one) and takes over the assigned id.
  void insert(Connection& db);
  friend bool operator==(const SourceAccount&, const SourceAccount&) = default;
};

// A row of table "assets": one photo of one source.
struct Asset {
  std::optional<std::int64_t> id;
  std::int64_t sourceID = 0;
  std::string remoteID;
  std::optional<std::string> path;
  std::optional<Date> capturedAt;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  std::optional<std::int64_t> perceptualHash;
  std::optional<std::string> revision;
  AnalysisState state = AnalysisState::pending;
  bool hidden = false;
  std::optional<Date> facesScannedAt;
  std::optional<Date> detailsCheckedAt;
  std::optional<std::string> contentHash;
  std::optional<std::int64_t> duplicateOf;
  int rotation = 0;
  std::optional<std::int64_t> similarTo;

  // A new photo: no id, pending, not hidden, not rotated, nothing else known.
  static Asset make(std::int64_t sourceID, std::string remoteID, std::optional<std::string> path,
                    std::optional<Date> capturedAt);
  static Asset fromRow(const Row& row);
  void insert(Connection& db);
  friend bool operator==(const Asset&, const Asset&) = default;
};

// A row of table "faces" (the cluster and ignored columns are reached by statements).
struct Face {
  std::optional<std::int64_t> id;
  std::int64_t assetID = 0;
  double boxX = 0;
  double boxY = 0;
  double boxWidth = 0;
  double boxHeight = 0;
  double quality = 0;
  Blob embedding;
  std::optional<std::string> cropFile;

  static Face fromRow(const Row& row);
  void insert(Connection& db);
  friend bool operator==(const Face&, const Face&) = default;
};

// A row of table "persons".
struct Person {
  std::optional<std::int64_t> id;
  std::optional<std::string> name;
  std::optional<std::int64_t> representativeFaceID;
  std::optional<Blob> centroid;

  static Person fromRow(const Row& row);
  void insert(Connection& db);
  friend bool operator==(const Person&, const Person&) = default;
};

// A row of table "face_assignments" (the score column is reached by statements).
struct FaceAssignment {
  std::int64_t faceID = 0;
  std::int64_t personID = 0;
  AssignmentOrigin origin = AssignmentOrigin::automatic;

  static FaceAssignment fromRow(const Row& row);
  void insert(Connection& db);
  friend bool operator==(const FaceAssignment&, const FaceAssignment&) = default;
};

}  // namespace pelvaro
