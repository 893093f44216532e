#include "Pelvaro/Model/Library.h"

namespace pelvaro {

namespace {

// At most two sidebar updates a second, however busy the writers are.
constexpr auto kSidebarPause = std::chrono::milliseconds(500);

}  // namespace

void Library::startSidebar() {
  sidebarObservation_ = index_->database().observe<Sidebar>(
      [](Connection& db) {
        return Sidebar{AssetIndex::sourceSummaries(db), AssetIndex::albumSummaries(db),
                       AssetIndex::personSummaries(db), AssetIndex::hiddenCount(db), AssetIndex::duplicateCount(db)};
      },
      [this](Sidebar sidebar) {
        onMain([this, sidebar = std::move(sidebar)]() mutable { deliverSidebar(std::move(sidebar)); });
      },
      [this](std::exception_ptr error) {
        onMain([this, message = describe(error)] { sidebarFailed(message); });
      });
}

void Library::deliverSidebar(Sidebar sidebar) {
  // Ended by a failure: what was shown stays until the next launch.
  if (!sidebarObservation_) return;
  if (sidebarPaused_) {
    waitingSidebar_ = std::move(sidebar);
    return;
  }
  showSidebar(std::move(sidebar));
  sidebarPaused_ = true;
  sidebarPause_ = scheduler_.schedule(kSidebarPause, [this] {
    sidebarPaused_ = false;
    if (!waitingSidebar_) return;
    auto newest = std::move(*waitingSidebar_);
    waitingSidebar_.reset();
    deliverSidebar(std::move(newest));
  });
}

void Library::showSidebar(Sidebar sidebar) {
  // Each property is told only when it changed, so that views of persons do not
  // reload for a source's pending count.
  assign(sourceSummaries_, std::move(sidebar.sources), Property::sourceSummaries);
  assign(albums_, std::move(sidebar.albums), Property::albums);
  assign(persons_, std::move(sidebar.persons), Property::persons);
  assign(hiddenCount_, sidebar.hidden, Property::hiddenCount);
  assign(duplicateCount_, sidebar.duplicates, Property::duplicateCount);
}

void Library::sidebarFailed(const std::string& message) {
  if (!sidebarObservation_) return;
  sidebarObservation_.reset();
  sidebarPause_.cancel();
  sidebarPaused_ = false;
  waitingSidebar_.reset();
  showAlert("Die Seitenleiste ließ sich nicht lesen", message);
}

}  // namespace pelvaro
