#pragma once

#include <string>
#include <vector>

namespace pelvaro {

// One album of the system photo library as the album suggestions take it: its
// identifier in the library, its name and the library identifiers of its photos
// in album order (the same texts the Photos-library source stores as remote ids).
struct PhotosAlbumInput {
  std::string id;
  std::string title;
  std::vector<std::string> remoteIDs;

  friend bool operator==(const PhotosAlbumInput&, const PhotosAlbumInput&) = default;
};

}  // namespace pelvaro
