#include "Pelvaro/Model/SourceRemoval.h"

#include <vector>

#include "Pelvaro/Model/ErrorMessages.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

namespace {

// Deletes the source, or without one every marked source: its files while its
// rows are deleted, all gone before the rows' deletion is committed, so that a
// run cut off after them finds the source still marked and deletes what is
// left, while files left behind by rows already deleted would never be named
// again. Returns the failure, if any.
std::exception_ptr deleteSources(const SourceStore& sources, const SourceRemoval::Dependencies& dependencies,
                                 std::optional<std::int64_t> sourceID, std::stop_token stop) {
  try {
    for (const auto id : sourceID ? std::vector{*sourceID} : sources.removingSources()) {
      const auto files = sources.sourceFiles(id);
      throwIfCancelled(stop);
      sources.removeSource(id, stop, [&] {
        if (dependencies.thumbnails) dependencies.thumbnails->remove(files.assetIDs);
        if (dependencies.faceCrops) dependencies.faceCrops->remove(files.faceIDs);
      });
    }
  } catch (const std::exception&) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

SourceRemoval::SourceRemoval(FeatureContext context, const SourceStore* sources, Dependencies dependencies)
    : context_(std::move(context)), sources_(sources), dependencies_(std::move(dependencies)) {}

void SourceRemoval::remove(std::int64_t sourceID, std::function<void(std::exception_ptr)> marked) {
  dependencies_.syncs.cancelSync(sourceID);
  if (!sources_) {
    marked(nullptr);
    return;
  }
  ++pending_;
  marks_.post(
      [this, &executor = context_.executor, alive = std::weak_ptr(alive_), sourceID, marked = std::move(marked)] {
        std::exception_ptr error;
        try {
          sources_->markRemoving(sourceID);
        } catch (const std::exception&) {
          error = std::current_exception();
        }
        executor.post([this, alive, sourceID, marked, error] {
          if (!alive.lock()) return;
          if (error) --pending_;
          marked(error);
          if (error) return;
          // A sync stopped above may still be writing its last page; the mark
          // keeps it from storing anything, and the rows go once it has ended.
          dependencies_.syncs.cancelSync(sourceID, [this, sourceID] { deleteSource(sourceID); });
        });
      });
}

void SourceRemoval::resume() {
  if (!sources_) return;
  ++pending_;
  tasks_.run([this](std::stop_token stop) -> BackgroundTasks::Continuation {
    const auto error = deleteSources(*sources_, dependencies_, {}, stop);
    return [this, error] { deleted(error); };
  });
}

void SourceRemoval::deleteSource(std::int64_t sourceID) {
  tasks_.run([this, sourceID](std::stop_token stop) -> BackgroundTasks::Continuation {
    const auto error = deleteSources(*sources_, dependencies_, sourceID, stop);
    return [this, error] { deleted(error); };
  });
}

void SourceRemoval::deleted(std::exception_ptr error) {
  --pending_;
  // A quit stopped it: the next start finishes it.
  if (!error || isCancellation(error)) return;
  context_.showAlert("Eine entfernte Quelle ließ sich nicht ganz löschen",
                     failureMessage(error, "SourceRemoval") +
                         " Ihre Fotos bleiben ausgeblendet; Pelvaro löscht sie beim nächsten Start.");
}

}  // namespace pelvaro
