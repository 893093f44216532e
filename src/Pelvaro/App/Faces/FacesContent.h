#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

// The rules of the faces views (unknown faces, the review and the suggestions
// sheets); the widgets only draw them.

// The name a name field commits: spaces and tabs trimmed at both ends, line
// breaks kept (the model trims those and refuses what is then empty); nothing
// when only spaces and tabs were typed.
std::optional<std::string> committedName(const std::string& typed);

// What a review sheet goes through: one group of unknown faces, or the faces in
// no group.
struct FaceReview {
  struct Group {
    std::int64_t clusterID = 0;
    friend bool operator==(const Group&, const Group&) = default;
  };
  struct Singles {
    friend bool operator==(const Singles&, const Singles&) = default;
  };
  std::variant<Group, Singles> value;

  static FaceReview group(std::int64_t clusterID) { return {Group{clusterID}}; }
  static FaceReview singles() { return {Singles{}}; }
  friend bool operator==(const FaceReview&, const FaceReview&) = default;
};
std::string reviewTitle(const FaceReview& review);

// The unknown-faces view's subtitle: "<n> Gruppen", empty without groups.
std::string groupsSubtitle(std::int64_t groupCount);
// "1 Foto" or "<n> Fotos" under a group's faces.
std::string groupCountText(std::int64_t count);
// "1 Gesicht in keiner Gruppe", else the count in the locale's digits.
std::string singlesText(std::int64_t count, const std::string& localeID);
// What the empty view says: the hint to switch recognition on, that the scan
// is still looking, that every frequent face has a name, or, after a failed
// read, that the list could not be read.
std::string unknownFacesEmptyText(bool recognizesFaces, bool scanRuns, bool readFailed);

// The review sheet's count: "1 Gesicht übrig", else "<n> Gesichter übrig".
std::string remainingText(std::int64_t count);
// The suggestions sheet's button: "1 Gesicht bestätigen", else "<n> Gesichter bestätigen".
std::string confirmText(std::int64_t count);
// A suggested face's help text: "Ähnlichkeit <n> %" with the score in whole
// percent, cut toward zero; empty without a score or for one that is no
// finite number within reach of a percentage.
std::string similarityHelp(std::optional<double> score);

// The person whose suggestions the timeline's banner offers to check: the
// person shown, when recognition suggests it on at least one more photo.
std::optional<PersonSummary> reviewedPerson(const TimelineFilter& filter, const std::vector<PersonSummary>& persons);
// "Pelvaro vermutet <name> auf einem weiteren Foto." or "… auf <n> weiteren Fotos."
std::string reviewBannerText(const PersonSummary& person);

}  // namespace pelvaro
