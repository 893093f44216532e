#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Pelvaro/Model/CloudSources.h"

namespace pelvaro {

// The texts and rules of the two folder pickers (Google Drive and OneDrive,
// Dropbox); the sheets only draw them. Folder levels are joined by " › ".

// Google Drive and OneDrive, by the kind of the drive's account.
std::string cloudPickerTitle(const std::string& serviceName);
// The root's name wherever the picker shows it: "Meine Ablage" or "OneDrive".
std::string cloudRootName(SourceKind accountKind);
// The folder shown: the trail's last entry; with an empty trail the drive's
// root, by the id "root".
CloudSources::Folder cloudCurrentFolder(SourceKind accountKind, const std::vector<CloudSources::Folder>& trail);
// The root's name, then the names of the trail below the root. The trail's
// first entry is the root, always shown by its own name whatever the service
// called it.
std::string cloudBreadcrumb(SourceKind accountKind, const std::vector<CloudSources::Folder>& trail);
std::string cloudChooseText(SourceKind accountKind, std::size_t trailSize);

// Dropbox, by the path shown ("" is the whole Dropbox).
std::string dropboxPathText(std::string_view path);
// One level up; a folder right below the root, or a path without "/", goes to the root.
std::string dropboxParentPath(std::string_view path);
std::string dropboxChooseText(std::string_view path);

}  // namespace pelvaro
