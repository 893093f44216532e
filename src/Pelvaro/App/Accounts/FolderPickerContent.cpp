/*
 * Builds the pickers' German texts and works out the current or parent folder, purely from the
 * arguments.
 */
#include "Pelvaro/App/Accounts/FolderPickerContent.h"

namespace pelvaro {

namespace {

constexpr std::string_view kStep = " \u203a ";

}  // namespace

std::string cloudPickerTitle(const std::string& serviceName) {
  return "Welcher Ordner bei " + serviceName + " soll in die Zeitleiste?";
}

std::string cloudRootName(SourceKind accountKind) {
  // Any kind other than `googleDrive` gets "OneDrive".
  return accountKind == SourceKind::googleDrive ? "Meine Ablage" : "OneDrive";
}

CloudSources::Folder cloudCurrentFolder(SourceKind accountKind, const std::vector<CloudSources::Folder>& trail) {
  if (trail.empty()) return {"root", cloudRootName(accountKind)};
  return trail.back();
}

std::string cloudBreadcrumb(SourceKind accountKind, const std::vector<CloudSources::Folder>& trail) {
  std::string text = cloudRootName(accountKind);
  // Starts at 1 because the root's name is already in the text: root, Fotos, 2024 gives "Meine
  // Ablage › Fotos › 2024".
  for (std::size_t i = 1; i < trail.size(); ++i) text.append(kStep).append(trail[i].name);
  return text;
}

std::string cloudChooseText(SourceKind accountKind, std::size_t trailSize) {
  // Sizes 0 and 1 both mean the root.
  if (trailSize > 1) return "Diesen Ordner einbinden";
  return cloudRootName(accountKind) + " ganz einbinden";
}

std::string dropboxPathText(std::string_view path) {
  std::string text = "Dropbox";
  // The leading "/" yields the first separator: "/Fotos/2024" becomes "Dropbox › Fotos › 2024".
  for (const char c : path) {
    if (c == '/')
      text.append(kStep);
    else
      text.push_back(c);
  }
  return text;
}

std::string dropboxParentPath(std::string_view path) {
  const auto last = path.rfind('/');
  // In "/Fotos/2024" the last "/" is at 6, leaving "/Fotos"; in "/Fotos" it is at 0, leaving "".
  if (last == std::string_view::npos || last == 0) return {};
  return std::string(path.substr(0, last));
}

std::string dropboxChooseText(std::string_view path) {
  return path.empty() ? "Ganze Dropbox einbinden" : "Diesen Ordner einbinden";
}

}  // namespace pelvaro
