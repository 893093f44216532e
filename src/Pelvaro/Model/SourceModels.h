#pragma once

#include <functional>

#include "Pelvaro/Model/CloudSources.h"
#include "Pelvaro/Model/DropboxSource.h"
#include "Pelvaro/Model/LocalFolders.h"
#include "Pelvaro/Model/PhotoLibrarySource.h"
#include "Pelvaro/Model/SourceSyncs.h"

namespace pelvaro {

// The source models as the views that list and connect sources see them.
struct SourceModels {
  PhotoLibrarySource& photoLibrary;
  DropboxSource& dropbox;
  LocalFolders& localFolders;
  CloudSources& cloudSources;
  SourceSyncs& syncs;
  // Reads every source again ("Neu einlesen").
  std::function<void()> refreshAll;
};

}  // namespace pelvaro
