#include "Pelvaro/App/Accounts/DropboxFolderPicker.h"

#include <utility>

namespace pelvaro {

DropboxFolderPicker::DropboxFolderPicker(Library& library, std::string startPath, QWidget* parent)
    : QDialog(parent), library_(library), path_(std::move(startPath)) {}

}  // namespace pelvaro
