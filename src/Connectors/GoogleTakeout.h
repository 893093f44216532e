#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.h"

namespace pelvaro {

// Google Takeout stores beside each photo a JSON sidecar with its capture time
// and location. Pure text and JSON work: recognising export folders, naming
// the sidecars that may belong to a photo, and reading one.
namespace GoogleTakeout {

// Suffixes that Google adds to edited copies; the sidecar belongs to the name
// without them.
inline constexpr std::string_view kEditSuffixes[] = {"-bearbeitet", "-edited", "-modifié", "-bewerkt"};

// Whether the photo's folder looks like part of a Takeout export.
bool looksLikeTakeout(std::string_view path);

// Up to three sidecar paths for the photo at `path`, in the order to try.
std::vector<std::string> sidecarCandidates(std::string_view path);

struct Sidecar {
  std::optional<Date> takenAt;
  std::optional<double> latitude;
  std::optional<double> longitude;

  // Nothing when the bytes are no sidecar JSON (malformed, a key of the wrong
  // type, a required key missing). A location of exactly 0, 0 counts as none.
  static std::optional<Sidecar> read(std::span<const std::uint8_t> data);

  friend bool operator==(const Sidecar&, const Sidecar&) = default;
};

}  // namespace GoogleTakeout
}  // namespace pelvaro
