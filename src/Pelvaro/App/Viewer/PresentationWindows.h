#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>

#include "Pelvaro/App/Viewer/PresentationView.h"

namespace pelvaro {

class Library;

// The presentation windows, one per gallery: opening a gallery whose window is
// open brings that window forward. The windows belong to `owner` (the main
// window), so none outlives it.
class PresentationWindows final : public QObject {
 public:
  PresentationWindows(Library& library, QWidget* owner);

  PresentationView* open(std::int64_t albumID);
  // The open window of the gallery, if any.
  PresentationView* window(std::int64_t albumID) const;

 private:
  Library& library_;
  QWidget* owner_;
  std::map<std::int64_t, QPointer<PresentationView>> windows_;
};

}  // namespace pelvaro
