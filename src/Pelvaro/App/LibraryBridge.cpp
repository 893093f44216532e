/*
 * Registers an observer that re-emits each reported property as `changed`, and removes it by its
 * token on destruction.
 */
#include "Pelvaro/App/LibraryBridge.h"

namespace pelvaro {

LibraryBridge::LibraryBridge(Library& library, QObject* parent)
    : QObject(parent), library_(library), token_(library.addObserver([this](Library::Property property) {
        Q_EMIT changed(property);
      })) {}

LibraryBridge::~LibraryBridge() { library_.removeObserver(token_); }

}  // namespace pelvaro
