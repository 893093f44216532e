#pragma once

#include <QObject>

#include "Pelvaro/Model/Library.h"

namespace pelvaro {

// Turns the model's observer calls into a Qt signal, so that widgets connect to
// the properties they show and are disconnected when they are destroyed.
class LibraryBridge final : public QObject {
  Q_OBJECT

 public:
  explicit LibraryBridge(Library& library, QObject* parent = nullptr);
  ~LibraryBridge() override;

  Library& library() const { return library_; }

 Q_SIGNALS:
  void changed(pelvaro::Library::Property property);

 private:
  Library& library_;
  int token_;
};

}  // namespace pelvaro
