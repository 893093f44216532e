#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Pelvaro/Model/FaceModel.h"
#include "Pelvaro/Model/FaceRecognition.h"

namespace pelvaro {

// The rules of the faces tab of the settings window; the widgets only draw them.

// The size of the downloaded recognition model, as the texts name it.
inline constexpr std::int64_t kFaceModelBytes = 120977853;
// Where the model's licence notice lies on the maker's web site.
inline constexpr const char* kFaceModelNoticePath = "/apps/pelvaro/files/models/AuraFace-v1-NOTICE.txt";

struct ProgressBarContent {
  double value = 0;
  double total = 1;
  std::string label;
  std::string valueText;

  friend bool operator==(const ProgressBarContent&, const ProgressBarContent&) = default;
};

struct FacesTabContent {
  bool switchOn = false;
  std::string status;
  // While the model downloads.
  std::optional<ProgressBarContent> download;
  // While the downloaded model is unpacked and loaded: the indicator's title.
  std::optional<std::string> preparing;
  // While a scan runs over photos to scan.
  std::optional<ProgressBarContent> scan;
  // Recognition is on but the model is missing and nothing installs it.
  bool offersInstall = false;
  // The model is there and recognition is off.
  bool offersRemoval = false;

  friend bool operator==(const FacesTabContent&, const FacesTabContent&) = default;
};

// `installing` is whether an install task runs, whatever the state says.
FacesTabContent facesTabContent(const FaceModel::State& state, bool recognizesFaces,
                                const FaceScanner::Progress& progress, bool installing, const std::string& localeID);

// The explanatory footer of the recognition section.
std::string facesFooterText(const std::string& localeID);

// A byte count as file sizes are written in the locale: powers of 1000, bytes
// and kilobytes whole, megabytes with at most one decimal, larger units with
// at most two, zero spelled out ("Null Byte").
std::string fileSizeText(std::int64_t bytes, const std::string& localeID);

// The licence notice on the maker's site (an https origin such as
// "https://example.org"); nothing without a usable origin.
std::optional<std::string> faceModelNoticeURL(const std::string& websiteOrigin);

}  // namespace pelvaro
