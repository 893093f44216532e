#include "Pelvaro/App/Viewer/PresentationWindows.h"

#include "Pelvaro/Model/Library.h"

namespace pelvaro {

PresentationWindows::PresentationWindows(Library& library, QWidget* owner)
    : QObject(owner), library_(library), owner_(owner) {}

PresentationView* PresentationWindows::window(std::int64_t albumID) const {
  const auto found = windows_.find(albumID);
  return found == windows_.end() ? nullptr : found->second.data();
}

PresentationView* PresentationWindows::open(std::int64_t albumID) {
  std::erase_if(windows_, [](const auto& entry) { return entry.second.isNull(); });
  if (auto* existing = window(albumID)) {
    existing->raise();
    existing->activateWindow();
    return existing;
  }
  PresentationView::Services services;
  services.assets = [&library = library_, albumID]() -> std::vector<Asset> {
    if (!library.index()) return {};
    return library.index()->albumAssets(albumID);
  };
  services.image = [&images = library_.images()](const Asset& asset, auto done) {
    images.presentationImage(asset, std::move(done));
  };
  services.forgetImages = [&images = library_.images()] { images.forgetPresentationImages(); };
  services.scheduler = &library_.scheduler();
  services.settings = &library_.settings();
  auto* view = new PresentationView(albumID, std::move(services), owner_);
  windows_[albumID] = view;
  view->resize(960, 640);
  view->show();
  view->raise();
  view->activateWindow();
  return view;
}

}  // namespace pelvaro
