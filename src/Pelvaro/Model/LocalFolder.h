#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelvaro {

// One folder source as the views show it.
struct LocalFolder {
  std::int64_t id = 0;  // the source row's id
  std::string name;     // the folder's name when it was added
  // Where the folder was found in this run, else where the row last saw it.
  std::string path;
  // The folder cannot be read now.
  bool missing = false;
  // On a network share; known once the folder was added or found in this run.
  bool isNetwork = false;
  // The stored bookmark until the folder was found with it in this run.
  std::optional<std::vector<std::uint8_t>> bookmark;
  // Missing because no folder is stored for it (it came with a restored backup
  // and is not the same folder on this computer): read only once the user
  // chooses it again.
  bool needsChoosing = false;

  friend bool operator==(const LocalFolder&, const LocalFolder&) = default;
};

}  // namespace pelvaro
