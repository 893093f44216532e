#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

#include "Pelvaro/App/Inspector/InspectorBlocks.h"
#include "Pelvaro/App/Inspector/InspectorContext.h"
#include "Pelvaro/App/Inspector/InspectorRows.h"
#include "PelvaroCore/OrganizingRecords.h"

class QVBoxLayout;

namespace pelvaro {

class FacePreview;

// The inspector of one photo: its picture with the face boxes, the persons,
// categories and galleries, capture, file, camera and description rows, the
// other places it is stored and its actions. It reads the photo's details from
// the index (off the main thread) whenever the model counts a change, asks for
// the picture at once and for the original's file details only once the photo
// has stayed selected for a moment. It belongs to one photo: another photo gets a new inspector,
// and whatever arrives for this one after it is gone is dropped.
class SinglePhotoInspector : public QWidget {
  Q_OBJECT

 public:
  SinglePhotoInspector(std::int64_t id, InspectorContext context, QWidget* parent = nullptr);
  ~SinglePhotoInspector() override;

  std::int64_t id() const { return id_; }
  const std::optional<AssetDetails>& details() const { return details_; }
  bool isLoadingImage() const { return isLoadingImage_; }
  bool isLoadingFile() const { return isLoadingFile_; }
  const std::optional<std::string>& placeName() const { return placeName_; }
  const QImage& image() const { return image_; }
  FacePreview& preview() { return *preview_; }

  // Reads the photo's details again, off the main thread.
  void loadDetails();
  // Opens the name editor of the face (at its box, or at its row for a face
  // without box); nothing opens for a face that is not listed.
  void editFace(std::int64_t faceID);

 private:
  void showDetails(std::optional<PhotoDetails> photo);
  void loadImage();
  void loadFile();
  void rebuild();
  void lookUpPlace();
  void closeEditor();
  QWidget* personsSection();
  QWidget* albumSection(AlbumKind kind);
  QWidget* rowsSection(const QString& title, const std::vector<inspector::InfoRow>& rows);
  QWidget* actions();
  void newAlbum(AlbumKind kind);

  std::int64_t id_;
  InspectorContext context_;

  std::optional<AssetDetails> details_;
  std::optional<PhotoLibraryDetails> photoLibrary_;
  // Counts the reads of the details; only the newest one's answer is shown.
  std::uint64_t detailsRead_ = 0;
  QImage image_;
  std::optional<int> shownRotation_;
  bool isLoadingImage_ = true;
  std::optional<std::int64_t> editingFace_;
  std::optional<PhotoFileInfo> fileInfo_;
  bool isLoadingFile_ = true;
  std::optional<std::string> placeName_;
  // The position asked for and its lookup in flight.
  std::string placeKey_;
  std::optional<std::uint64_t> placeLookup_;

  FacePreview* preview_;
  QVBoxLayout* layout_;
  QWidget* body_ = nullptr;
  QPointer<NameEditor> editor_;
};

}  // namespace pelvaro
