/*
 * Keeps at most one live presentation window per gallery. `open` raises the existing window or
 * builds a new one whose services forward to the shared `PhotoImages`, and remembers it by a
 * pointer that clears itself when the window is deleted.
 */
#include "Pelvaro/App/Viewer/PresentationWindows.h"

namespace pelvaro {

PresentationWindows::PresentationWindows(PhotoImages& images, Scheduler& scheduler, const SettingsStore& settings,
                                         QWidget* owner)
    : QObject(owner), images_(images), scheduler_(scheduler), settings_(settings), owner_(owner) {}

PresentationView* PresentationWindows::window(std::int64_t albumID) const {
  const auto found = windows_.find(albumID);
  return found == windows_.end() ? nullptr : found->second.data();
}

PresentationView* PresentationWindows::open(std::int64_t albumID) {
  // Closed windows delete themselves and leave null entries behind, which are removed here.
  std::erase_if(windows_, [](const auto& entry) { return entry.second.isNull(); });
  if (auto* existing = window(albumID)) {
    existing->raise();
    existing->activateWindow();
    return existing;
  }
  PresentationView::Services services;
  // Binds the `PhotoImages` object itself, not `this`; it must outlive every window.
  services.assets = [&images = images_, albumID](auto done) { images.galleryPhotos(albumID, std::move(done)); };
  services.image = [&images = images_](const Asset& asset, auto done) {
    images.presentationImage(asset, std::move(done));
  };
  services.forgetImages = [&images = images_] { images.forgetPresentationImages(); };
  services.scheduler = &scheduler_;
  services.settings = &settings_;
  services.background = [&images = images_](std::function<void()> job) { images.runInBackground(std::move(job)); };
  auto* view = new PresentationView(albumID, std::move(services), owner_);
  windows_[albumID] = view;
  view->resize(960, 640);
  // Showing the window makes it request its gallery, so its services must be complete by now.
  view->show();
  view->raise();
  view->activateWindow();
  return view;
}

}  // namespace pelvaro
