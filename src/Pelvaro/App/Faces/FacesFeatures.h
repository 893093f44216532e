#pragma once

#include <functional>

#include "Pelvaro/Model/FaceRecognition.h"
#include "Pelvaro/Model/Originals.h"
#include "Pelvaro/Model/PhotoImages.h"
#include "Pelvaro/Model/SidebarModel.h"
#include "Pelvaro/Model/ThumbnailLoader.h"

namespace pelvaro {

// What the faces views work with.
struct FacesFeatures {
  // The faces' reads and edits, the scan's progress.
  FaceRecognition& recognition;
  // The persons' names the name fields offer.
  SidebarModel& sidebar;
  // The photo beside the review grid: the grid's thumbnail at once, then the larger picture.
  PhotoImages& images;
  ThumbnailLoader& thumbnails;
  // The faces' crops; nothing when their folder could not be made.
  ThumbnailLoader* faceCrops = nullptr;
  // A double click on a face opens its photo's original.
  Originals& originals;
  // Whether the user has recognition on (how the empty list reads).
  std::function<bool()> recognizesFaces;
};

}  // namespace pelvaro
