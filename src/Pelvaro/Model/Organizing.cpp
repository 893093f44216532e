/*
 * Turns the user's edits to albums, categories, galleries, hidden photos and people into writes
 * that run in the background, one after another. Each edit packs its store calls into an operation
 * and passes it to `enqueue`, mostly through `write`, which adds the alert on failure, the change
 * count and an optional follow-up. The follow-ups then start regrouping, restart recognition or
 * move the timeline's filter. The order rests on `lastWrite_`, the future of the newest write,
 * which the next one waits for.
 */
#include "Pelvaro/Model/Organizing.h"

#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <utility>

#include "Pelvaro/Model/ErrorMessages.h"
#include "PelvaroCore/AlbumStore.h"
#include "PelvaroCore/FaceStore.h"

namespace pelvaro {

Organizing::Organizing(FeatureContext context, Stores stores, Dependencies dependencies)
    : context_(std::move(context)),
      stores_(stores),
      dependencies_(std::move(dependencies)),
      tasks_(context_.executor, context_.background) {}

void Organizing::startRegrouping() {
  if (!dependencies_.regroup) return;
  // The function is copied into the task, so the task does not reach back into this object while
  // it runs.
  tasks_.run([regroup = dependencies_.regroup](std::stop_token) {
    try {
      regroup();
    } catch (const std::exception&) {
      // The series stay as they were until the next regrouping.
    }
    return BackgroundTasks::Continuation{};
  });
}

// Observers get no details of what changed, only that the count moved, so they have to read again
// whatever they show.
void Organizing::noteChange() {
  ++changeCount_;
  notify(Property::changeCount);
}

// Filters the list the sidebar holds and keeps its order; the index is not read here, so a new
// album appears only once the sidebar has it.
std::vector<AlbumSummary> Organizing::albumsOf(AlbumKind kind) const {
  std::vector<AlbumSummary> albums;
  for (const auto& album : dependencies_.sidebar.albums())
    if (album.kind == kind) albums.push_back(album);
  return albums;
}

std::vector<AlbumSummary> Organizing::categories() const { return albumsOf(AlbumKind::category); }
std::vector<AlbumSummary> Organizing::galleries() const { return albumsOf(AlbumKind::gallery); }

// Without both stores the operation is dropped and `done` is never called, so a caller that needs
// its follow-up in that case has to check first. The task works on its own copies of the stores.
void Organizing::enqueue(Operation operation, std::function<void(std::exception_ptr)> done) {
  if (!stores_.albums || !stores_.faces) return;
  // Each write waits for the one asked before it, so that quick changes (hiding
  // and showing again, two moves) end as the user left them.
  auto written = std::make_shared<std::promise<void>>();
  auto previous = std::exchange(lastWrite_, written->get_future().share());
  tasks_.run([albums = *stores_.albums, faces = *stores_.faces, operation = std::move(operation),
              done = std::move(done), previous, written](std::stop_token) -> BackgroundTasks::Continuation {
    // `wait` does not throw, and it also returns when the earlier promise was destroyed without a
    // value, so one lost write does not hold up those after it.
    if (previous.valid()) previous.wait();
    std::exception_ptr error;
    try {
      operation(albums, faces);
    } catch (...) {
      error = std::current_exception();
    }
    // Set after a failure too, or every later write and `finishWrites` would wait forever. The
    // error travels to `done` instead of through the future.
    written->set_value();
    return [done, error] { done(error); };
  });
}

// Waiting for the newest write covers the earlier ones, since each waits for its predecessor. Only
// the store work has ended then; the `done` calls may still be outstanding.
void Organizing::finishWrites() const {
  if (lastWrite_.valid()) lastWrite_.wait();
}

// After a failure the change is still counted and `then` still runs, so `then` must not take
// success for granted.
void Organizing::write(std::string title, Operation operation, std::function<void()> then) {
  enqueue(std::move(operation), [this, title = std::move(title), then = std::move(then)](std::exception_ptr error) {
    if (error) context_.showAlert(title, failureMessage(error, "Organizing"));
    noteChange();
    if (then) then();
  });
}

void Organizing::renamePerson(std::int64_t personID, const std::string& name) {
  renameFollowed(personID, &TimelineFilter::person, [name](const AlbumStore&, const FaceStore& faces, std::int64_t id) {
    return faces.renamePerson(id, name);
  });
}

void Organizing::renameAlbum(std::int64_t albumID, const std::string& name) {
  renameFollowed(albumID, &TimelineFilter::album, [name](const AlbumStore& albums, const FaceStore&, std::int64_t id) {
    return albums.renameAlbum(id, name);
  });
}

void Organizing::renameFollowed(std::int64_t id, TimelineFilter (*filterOf)(std::int64_t),
                                std::function<std::int64_t(const AlbumStore&, const FaceStore&, std::int64_t)> rename) {
  // Filled by the operation and read by the follow-up; it stays empty when the rename threw, which
  // keeps the filter unchanged. If renaming 5 returns 8, a timeline filtered to 5 moves to 8; if
  // it returns 5, nothing moves.
  auto named = std::make_shared<std::optional<std::int64_t>>();
  write(
      "Umbenennen hat nicht geklappt",
      [id, named, rename = std::move(rename)](const AlbumStore& albums, const FaceStore& faces) {
        *named = rename(albums, faces, id);
      },
      [this, id, filterOf, named] {
        // Merged into the one of that name: a timeline still showing the
        // renamed one follows it.
        if (*named && **named != id && dependencies_.timeline.filter() == filterOf(id))
          dependencies_.timeline.setFilter(filterOf(**named));
      });
}

void Organizing::deleteAlbum(std::int64_t albumID) {
  // The timeline leaves the album before the write is even queued, and it stays on all photos if
  // the deletion fails.
  if (dependencies_.timeline.filter() == TimelineFilter::album(albumID))
    dependencies_.timeline.setFilter(TimelineFilter::all());
  write("Löschen hat nicht geklappt",
        [albumID](const AlbumStore& albums, const FaceStore&) { albums.deleteAlbum(albumID); });
}

void Organizing::createAlbum(const std::string& name, AlbumKind kind, const std::vector<std::int64_t>& assetIDs,
                             std::function<void(std::int64_t albumID)> created) {
  auto albumID = std::make_shared<std::int64_t>();
  // Uses `enqueue` directly because `created` may run only after success, when `albumID` holds the
  // new id; `write` would run its follow-up after an error as well.
  enqueue(
      [name, kind, assetIDs, albumID](const AlbumStore& albums, const FaceStore&) {
        *albumID = albums.createAlbum(kind, name);
        if (!assetIDs.empty()) albums.addToAlbum(assetIDs, *albumID);
      },
      [this, kind, albumID, created = std::move(created)](std::exception_ptr error) {
        if (error) {
          context_.showAlert(kind == AlbumKind::category ? "Die Kategorie ließ sich nicht anlegen"
                                                         : "Die Galerie ließ sich nicht anlegen",
                             failureMessage(error, "Organizing"));
          return;
        }
        noteChange();
        if (created) created(*albumID);
      });
}

void Organizing::addToAlbum(const std::vector<std::int64_t>& assetIDs, std::int64_t albumID) {
  write(
      "Die Fotos ließen sich nicht hinzufügen",
      [assetIDs, albumID](const AlbumStore& albums, const FaceStore&) { albums.addToAlbum(assetIDs, albumID); },
      [this] { startRegrouping(); });
}

void Organizing::removeFromAlbum(const std::vector<std::int64_t>& assetIDs, std::int64_t albumID) {
  write("Die Fotos ließen sich nicht entfernen",
        [assetIDs, albumID](const AlbumStore& albums, const FaceStore&) { albums.removeFromAlbum(assetIDs, albumID); });
}

// The moved ids keep their relative order from `order`, not from `moved`, and ids missing from
// `order` are ignored. With order 1 2 3 4 5, moved 4 2 and before 3, the block is 2 4, the rest 1
// 3 5, and the result 1 2 4 3 5.
std::vector<std::int64_t> Organizing::movedOrder(const std::vector<std::int64_t>& order,
                                                 const std::vector<std::int64_t>& moved,
                                                 std::optional<std::int64_t> before) {
  const std::set<std::int64_t> moving(moved.begin(), moved.end());
  std::vector<std::int64_t> block;
  std::vector<std::int64_t> rest;
  for (const auto id : order) (moving.contains(id) ? block : rest).push_back(id);
  // Without `before`, or when it is itself among the moved or unknown, the position is the end:
  // the example gives 1 3 5 2 4.
  auto at = before ? std::find(rest.begin(), rest.end(), *before) : rest.end();
  rest.insert(at, block.begin(), block.end());
  return rest;
}

void Organizing::reorderGallery(const std::vector<std::int64_t>& moved, std::optional<std::int64_t> before,
                                std::int64_t galleryID) {
  write("Die Reihenfolge ließ sich nicht ändern",
        [moved, before, galleryID](const AlbumStore& albums, const FaceStore&) {
          // The order is read inside the operation, so it already includes moves and additions
          // queued earlier; read at the time of the call, it could undo them.
          std::vector<std::int64_t> order;
          for (const auto& asset : albums.albumAssets(galleryID)) order.push_back(*asset.id);
          albums.reorderAlbum(galleryID, movedOrder(order, moved, before));
        });
}

void Organizing::setHidden(bool hidden, const std::vector<std::int64_t>& assetIDs) {
  write(
      hidden ? "Ausblenden hat nicht geklappt" : "Einblenden hat nicht geklappt",
      [hidden, assetIDs](const AlbumStore& albums, const FaceStore&) { albums.setHidden(assetIDs, hidden); },
      [this] { startRegrouping(); });
}

// Face edits ask for a recognition pass once written, and also without index.
void Organizing::nameFace(std::int64_t faceID, const std::string& name) {
  // Checked here because `enqueue` would drop the follow-up together with the write.
  if (!stores_.faces) return restartRecognition();
  write(
      "Der Name ließ sich nicht speichern",
      [faceID, name](const AlbumStore&, const FaceStore& faces) { faces.assignFace(faceID, name); },
      [this] { restartRecognition(); });
}

void Organizing::removeFaceName(std::int64_t faceID) {
  if (!stores_.faces) return restartRecognition();
  write(
      "Der Name ließ sich nicht entfernen",
      [faceID](const AlbumStore&, const FaceStore& faces) { faces.unassignFace(faceID); },
      [this] { restartRecognition(); });
}

void Organizing::restartRecognition() {
  if (dependencies_.restartRecognition) dependencies_.restartRecognition();
}

// Unlike `nameFace`, this ties the name to a whole photo rather than a face and asks for no
// recognition pass afterwards.
void Organizing::addPerson(const std::string& name, std::int64_t assetID) {
  write("Die Person ließ sich nicht hinzufügen",
        [name, assetID](const AlbumStore&, const FaceStore& faces) { faces.tagPerson(name, assetID); });
}

}  // namespace pelvaro
