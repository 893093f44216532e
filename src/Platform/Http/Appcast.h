#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelvaro {

// One release of an update feed (an RSS "appcast" with the Sparkle namespace):
// the version it carries and where its package is.
struct AppcastItem {
  std::string title;
  // The build version, the one compared ("sparkle:version").
  std::string version;
  // The version shown to people ("sparkle:shortVersionString"), else `version`.
  std::string shortVersion;
  std::string downloadURL;
  // The package's size as the feed announces it.
  std::optional<std::uint64_t> length;
  // Base64 of the package's Ed25519 signature ("sparkle:edSignature").
  std::optional<std::string> signature;

  friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

// A feed that is no well-formed appcast. The feed comes from outside: the
// details (expat's own English text) go to the log only.
class AppcastError : public std::runtime_error {
 public:
  AppcastError();
};

// The feed's largest accepted size; a feed is a few kilobytes.
inline constexpr std::size_t kMaxAppcastBytes = 1024 * 1024;

// Reads the items of an appcast. Strict: the document must be well-formed XML
// with an "rss" root holding a "channel"; a document type declaration (and so
// any entity definition), more than 64 nested elements or more than
// `kMaxAppcastBytes` fail it. Items without an enclosure URL or a version, and
// enclosures for another operating system ("sparkle:os" other than "linux"),
// are skipped.
std::vector<AppcastItem> parseAppcast(std::string_view xml);

// Orders version texts the way release numbers are read: "1.10" after "1.9",
// "1.0" after "1.0b2", "1.0.1" after "1.0". Negative, zero or positive like
// std::string::compare.
int compareVersions(std::string_view a, std::string_view b);

// The item with the highest version, when that version is above `current`.
std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, std::string_view current);

}  // namespace pelvaro
