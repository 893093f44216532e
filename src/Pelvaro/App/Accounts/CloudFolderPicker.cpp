#include "Pelvaro/App/Accounts/CloudFolderPicker.h"

namespace pelvaro {

CloudFolderPicker::CloudFolderPicker(Library& library, SourceKind kind, QWidget* parent)
    : QDialog(parent), library_(library), kind_(kind) {}

}  // namespace pelvaro
