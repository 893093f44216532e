#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/SidebarModel.h"
#include "Pelvaro/Model/TimelineModel.h"

namespace pelvaro {

class AlbumStore;
class FaceStore;

enum class OrganizingProperty { changeCount };

// The user's organizing of photos: categories and galleries (made, renamed,
// deleted, filled, emptied, galleries put in order), hiding, and persons on
// photos. Every write returns at once and is written off the main thread, one
// after the other in the order asked: while another process holds the index,
// SQLite waits up to its busy timeout, and the window goes on responding
// meanwhile. Once done, a write shows its own alert when it failed and counts
// one change, so that views that read the index themselves load again; the
// sidebar and timeline follow through their observations.
class Organizing final : public Observable<OrganizingProperty> {
 public:
  struct Dependencies {
    TimelineModel& timeline;
    SidebarModel& sidebar;
    // A recognition pass (suggestions only) after face edits; nothing while
    // recognition does not run.
    std::function<void()> restartRecognition;
    // Folds series of similar photos anew after their albums or visibility
    // changed; runs off the main thread, its outcome is ignored.
    std::function<void()> regroup;
  };
  // The index's stores it writes; none when the index could not be opened.
  struct Stores {
    const AlbumStore* albums = nullptr;  // albums, their order, hiding
    const FaceStore* faces = nullptr;    // persons and the names of faces
  };

  Organizing(FeatureContext context, Stores stores, Dependencies dependencies);

  // Counts the index writes of the model: views that read the index directly
  // load again when it changes.
  std::int64_t changeCount() const { return changeCount_; }
  void noteChange();
  // Writes and regroupings that have not ended yet.
  std::size_t runningTasks() const { return tasks_.running(); }
  // Blocks until every write asked so far has landed (at quit, once the window
  // has closed); their outcomes are not handed back.
  void finishWrites() const;

  // The sidebar's albums of one kind, in its order (by name, ignoring case).
  std::vector<AlbumSummary> categories() const;
  std::vector<AlbumSummary> galleries() const;

  // Renaming onto another person's, gallery's or category's name merges into
  // that one; a timeline still showing the renamed one when the write is done
  // shows the merged one.
  void renamePerson(std::int64_t personID, const std::string& name);
  void renameAlbum(std::int64_t albumID, const std::string& name);
  // The timeline leaves the album at once when it shows it.
  void deleteAlbum(std::int64_t albumID);
  // Hands `created` the album's id once it is written (an album of the kind with
  // the same name, ignoring case and surrounding blanks, is reused); after an
  // alert or without index it is not called and no change is counted. When the
  // photos cannot be added, the new album stays.
  void createAlbum(const std::string& name, AlbumKind kind, const std::vector<std::int64_t>& assetIDs,
                   std::function<void(std::int64_t albumID)> created = {});
  void addToAlbum(const std::vector<std::int64_t>& assetIDs, std::int64_t albumID);
  void removeFromAlbum(const std::vector<std::int64_t>& assetIDs, std::int64_t albumID);
  // Moves the photos, in their gallery order, as one block before `before`
  // (to the end when it is absent or itself moved). The order is computed from
  // the stored one, never from the timeline shown, which may lag behind a
  // previous move.
  void reorderGallery(const std::vector<std::int64_t>& moved, std::optional<std::int64_t> before,
                      std::int64_t galleryID);
  void setHidden(bool hidden, const std::vector<std::int64_t>& assetIDs);
  void nameFace(std::int64_t faceID, const std::string& name);
  void removeFaceName(std::int64_t faceID);
  // Tags the person on the photo as a whole (a face without box).
  void addPerson(const std::string& name, std::int64_t assetID);

  // The order after moving `moved` before `before` within `order`; see
  // reorderGallery.
  static std::vector<std::int64_t> movedOrder(const std::vector<std::int64_t>& order,
                                              const std::vector<std::int64_t>& moved,
                                              std::optional<std::int64_t> before);

 private:
  using Operation = std::function<void(const AlbumStore&, const FaceStore&)>;

  // Runs `operation` off the main thread once every write asked before it is
  // done, then hands `done` its failure (or null) on the main thread. Nothing
  // runs without index.
  void enqueue(Operation operation, std::function<void(std::exception_ptr)> done);
  // Enqueues the write; when done, shows its failure under `title`, counts the
  // change (also after a failure) and calls `then`.
  void write(std::string title, Operation operation, std::function<void()> then = {});
  // A rename that may merge `id` into the one of that name (`rename` returns the
  // one carrying the name); a timeline showing `id` then shows that one.
  void renameFollowed(std::int64_t id, TimelineFilter (*filterOf)(std::int64_t),
                      std::function<std::int64_t(const AlbumStore&, const FaceStore&, std::int64_t)> rename);
  std::vector<AlbumSummary> albumsOf(AlbumKind kind) const;
  void startRegrouping();
  void restartRecognition();

  FeatureContext context_;
  Stores stores_;
  Dependencies dependencies_;
  std::int64_t changeCount_ = 0;
  // Ends when the last write asked for has been written.
  std::shared_future<void> lastWrite_;
  BackgroundTasks tasks_;
};

}  // namespace pelvaro
