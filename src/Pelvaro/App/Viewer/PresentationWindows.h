#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>

#include "Pelvaro/App/Viewer/PresentationView.h"

namespace pelvaro {

// The presentation windows, one per gallery: opening a gallery whose window is
// open brings that window forward. The windows belong to `owner` (the main
// window), so none outlives it. `images` reads the galleries and fetches their
// pictures.
class PresentationWindows final : public QObject {
 public:
  PresentationWindows(PhotoImages& images, Scheduler& scheduler, const SettingsStore& settings, QWidget* owner);

  PresentationView* open(std::int64_t albumID);
  // The open window of the gallery, if any.
  PresentationView* window(std::int64_t albumID) const;

 private:
  PhotoImages& images_;
  Scheduler& scheduler_;
  const SettingsStore& settings_;
  QWidget* owner_;
  std::map<std::int64_t, QPointer<PresentationView>> windows_;
};

}  // namespace pelvaro
