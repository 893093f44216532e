#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "Pelvaro/App/NamePrompt.h"
#include "Pelvaro/Model/FaceRecognition.h"
#include "Pelvaro/Model/Organizing.h"
#include "Pelvaro/Model/Originals.h"
#include "Pelvaro/Model/PhotoImages.h"
#include "Pelvaro/Model/PlaceNames.h"
#include "Pelvaro/Model/SidebarModel.h"
#include "Pelvaro/Model/TimelineModel.h"

namespace pelvaro {

// What the inspector works with: the feature models it reads and changes,
// where its name prompts go (the window shows them), how it opens web
// addresses, and the hosts of the two web sites it links to.
struct InspectorContext {
  // The hide command's wording and the order of the selected photos.
  TimelineModel& timeline;
  // The albums of the add menus and the persons' names.
  SidebarModel& sidebar;
  Organizing& organizing;
  FaceRecognition& recognition;
  // The photo's details, picture and file details.
  PhotoImages& images;
  Originals& originals;
  PlaceNames& placeNames;
  std::function<void(NamePrompt)> prompt;
  // The default web browser; tests record the address instead.
  std::function<void(const std::string& url)> openURL;
  std::string mapsHost;
  std::string dropboxHost;
  // How long a photo stays selected before its original is read.
  std::chrono::milliseconds fileDelay{350};
};

}  // namespace pelvaro
