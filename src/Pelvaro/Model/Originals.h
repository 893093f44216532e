#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "Connectors/SourceConnector.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/DesktopServices.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"

namespace pelvaro {

class SourceStore;

enum class OriginalsProperty { opening };

// Opening a photo's original in the desktop's application for it: the photo's
// row is read and the original fetched through its source off the main thread,
// and only a photo file (by its extension and its first bytes) is handed to the
// desktop, so that a source
// cannot make a click run a program or open a document. While a photo's
// original is fetched it is listed in `opening` and a second request for it is
// ignored. Every failure ends in one alert; a sign-in the service refused also
// marks its account expired.
class Originals final : public Observable<OriginalsProperty> {
 public:
  struct Dependencies {
    std::function<std::shared_ptr<const SourceConnector>(std::int64_t sourceID)> connector;
    // Nothing: originals cannot be opened.
    DesktopServices* desktop = nullptr;
    // The service of a source of this kind refused its sign-in while the
    // original was fetched: the account is to be marked expired.
    std::function<void(SourceKind)> signInRefused = {};
  };

  // Reads the photo's row and its source's kind from `sources`; none when the
  // index could not be opened.
  Originals(FeatureContext context, const SourceStore* sources, Dependencies dependencies);

  void openOriginal(std::int64_t assetID);
  const std::set<std::int64_t>& opening() const { return opening_; }
  std::size_t runningTasks() const { return tasks_.running(); }

  // A regular file with a photo's extension whose first bytes are of an image
  // format we read.
  static bool isPhotoFile(const std::filesystem::path& file);

 private:
  // A photo's row and the kind of its source.
  struct Located {
    Asset asset;
    SourceKind kind;
  };
  // Fetches the original off the main thread and hands it to the desktop.
  void fetch(std::int64_t assetID, const Asset& asset, SourceKind sourceKind);
  void finish(std::int64_t assetID);
  void fail(std::int64_t assetID, SourceKind kind, std::exception_ptr error);

  FeatureContext context_;
  const SourceStore* sources_;
  Dependencies dependencies_;
  std::set<std::int64_t> opening_;
  BackgroundTasks tasks_;
};

}  // namespace pelvaro
