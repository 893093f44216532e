#include "Pelvaro/Model/Organizing.h"

#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <variant>

#include "Pelvaro/Model/ErrorMessages.h"

namespace pelvaro {

Organizing::Organizing(FeatureContext context, Dependencies dependencies)
    : context_(std::move(context)), dependencies_(std::move(dependencies)), tasks_(context_.executor) {}

void Organizing::startRegrouping() {
  if (!context_.index || !dependencies_.regroup) return;
  tasks_.run([index = *context_.index, regroup = dependencies_.regroup](std::stop_token) {
    try {
      regroup(index);
    } catch (const std::exception&) {
      // The series stay as they were until the next regrouping.
    }
    return BackgroundTasks::Continuation{};
  });
}

void Organizing::noteChange() {
  ++changeCount_;
  notify(Property::changeCount);
}

std::vector<AlbumSummary> Organizing::albumsOf(AlbumKind kind) const {
  std::vector<AlbumSummary> albums;
  for (const auto& album : dependencies_.sidebar.albums())
    if (album.kind == kind) albums.push_back(album);
  return albums;
}

std::vector<AlbumSummary> Organizing::categories() const { return albumsOf(AlbumKind::category); }
std::vector<AlbumSummary> Organizing::galleries() const { return albumsOf(AlbumKind::gallery); }

bool Organizing::write(const std::string& title, const std::function<void(const AssetIndex&)>& operation) {
  if (!context_.index) return false;
  bool succeeded = true;
  try {
    operation(*context_.index);
  } catch (const std::exception& error) {
    succeeded = false;
    context_.showAlert(title, failureMessage(error, "Organizing"));
  }
  noteChange();
  return succeeded;
}

void Organizing::renamePerson(std::int64_t personID, const std::string& name) {
  std::optional<std::int64_t> named;
  write("Umbenennen hat nicht geklappt", [&](const AssetIndex& index) { named = index.renamePerson(personID, name); });
  // Merged into the person of that name: the timeline shown follows it.
  if (named && *named != personID && dependencies_.timeline.filter() == TimelineFilter::person(personID))
    dependencies_.timeline.setFilter(TimelineFilter::person(*named));
}

void Organizing::renameAlbum(std::int64_t albumID, const std::string& name) {
  write("Umbenennen hat nicht geklappt", [&](const AssetIndex& index) { index.renameAlbum(albumID, name); });
}

void Organizing::deleteAlbum(std::int64_t albumID) {
  if (dependencies_.timeline.filter() == TimelineFilter::album(albumID))
    dependencies_.timeline.setFilter(TimelineFilter::all());
  write("Löschen hat nicht geklappt", [&](const AssetIndex& index) { index.deleteAlbum(albumID); });
}

std::optional<std::int64_t> Organizing::createAlbum(const std::string& name, AlbumKind kind,
                                                    const std::vector<std::int64_t>& assetIDs) {
  if (!context_.index) return std::nullopt;
  try {
    const auto albumID = context_.index->createAlbum(kind, name);
    if (!assetIDs.empty()) context_.index->addToAlbum(assetIDs, albumID);
    noteChange();
    return albumID;
  } catch (const std::exception& error) {
    context_.showAlert(
        kind == AlbumKind::category ? "Die Kategorie ließ sich nicht anlegen" : "Die Galerie ließ sich nicht anlegen",
        failureMessage(error, "Organizing"));
    return std::nullopt;
  }
}

void Organizing::addToAlbum(const std::vector<std::int64_t>& assetIDs, std::int64_t albumID) {
  if (!context_.index) return;
  write("Die Fotos ließen sich nicht hinzufügen",
        [&](const AssetIndex& index) { index.addToAlbum(assetIDs, albumID); });
  startRegrouping();
}

void Organizing::removeFromAlbum(const std::vector<std::int64_t>& assetIDs, std::int64_t albumID) {
  write("Die Fotos ließen sich nicht entfernen",
        [&](const AssetIndex& index) { index.removeFromAlbum(assetIDs, albumID); });
}

std::vector<std::int64_t> Organizing::movedOrder(const std::vector<std::int64_t>& order,
                                                 const std::vector<std::int64_t>& moved,
                                                 std::optional<std::int64_t> before) {
  const std::set<std::int64_t> moving(moved.begin(), moved.end());
  std::vector<std::int64_t> block;
  std::vector<std::int64_t> rest;
  for (const auto id : order) (moving.contains(id) ? block : rest).push_back(id);
  auto at = before ? std::find(rest.begin(), rest.end(), *before) : rest.end();
  rest.insert(at, block.begin(), block.end());
  return rest;
}

void Organizing::reorderGallery(const std::vector<std::int64_t>& moved, std::optional<std::int64_t> before,
                                std::int64_t galleryID) {
  write("Die Reihenfolge ließ sich nicht ändern", [&](const AssetIndex& index) {
    std::vector<std::int64_t> order;
    for (const auto& asset : index.albumAssets(galleryID)) order.push_back(*asset.id);
    index.reorderAlbum(galleryID, movedOrder(order, moved, before));
  });
}

void Organizing::setHidden(bool hidden, const std::vector<std::int64_t>& assetIDs) {
  if (!context_.index) return;
  // Off the main thread: while another process holds the index, SQLite waits up
  // to its busy timeout, and the window goes on responding meanwhile. Each
  // waits for the one asked before it, so that quick hiding and showing again
  // end as the user left them.
  auto done = std::make_shared<std::promise<void>>();
  auto previous = std::exchange(lastHiding_, done->get_future().share());
  std::string title = hidden ? "Ausblenden hat nicht geklappt" : "Einblenden hat nicht geklappt";
  tasks_.run([this, index = *context_.index, hidden, assetIDs, previous, done,
              title = std::move(title)](std::stop_token) -> BackgroundTasks::Continuation {
    if (previous.valid()) previous.wait();
    std::exception_ptr error;
    try {
      index.setHidden(assetIDs, hidden);
    } catch (...) {
      error = std::current_exception();
    }
    done->set_value();
    return [this, title, error] {
      if (error) context_.showAlert(title, failureMessage(error, "Organizing"));
      noteChange();
      startRegrouping();
    };
  });
}

void Organizing::nameFace(std::int64_t faceID, const std::string& name) {
  write("Der Name ließ sich nicht speichern", [&](const AssetIndex& index) { index.assignFace(faceID, name); });
  if (dependencies_.restartRecognition) dependencies_.restartRecognition();
}

void Organizing::removeFaceName(std::int64_t faceID) {
  write("Der Name ließ sich nicht entfernen", [&](const AssetIndex& index) { index.unassignFace(faceID); });
  if (dependencies_.restartRecognition) dependencies_.restartRecognition();
}

void Organizing::addPerson(const std::string& name, std::int64_t assetID) {
  write("Die Person ließ sich nicht hinzufügen", [&](const AssetIndex& index) { index.tagPerson(name, assetID); });
}

}  // namespace pelvaro
