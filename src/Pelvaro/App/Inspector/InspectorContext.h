#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "Pelvaro/App/NamePrompt.h"
#include "Pelvaro/Model/Library.h"

namespace pelvaro {

// What the inspector works with: the model it reads and changes, where its
// name prompts go (the window shows them), how it opens web addresses, and the
// hosts of the two web sites it links to.
struct InspectorContext {
  Library& library;
  std::function<void(NamePrompt)> prompt;
  // The default web browser; tests record the address instead.
  std::function<void(const std::string& url)> openURL;
  std::string mapsHost;
  std::string dropboxHost;
  // How long a photo stays selected before its original is read.
  std::chrono::milliseconds fileDelay{350};

  // The hosts from the configuration ("MapsWebURL"), Dropbox's own web site,
  // and the desktop's browser.
  static InspectorContext standard(Library& library, std::function<void(NamePrompt)> prompt);
};

}  // namespace pelvaro
