/*
 * Reads an RSS update feed with Sparkle's extensions and picks the newest entry above the current
 * version. parseAppcast runs the text through expat, whose callbacks drive a Reader that tracks
 * the open elements and builds one item at a time. A refused or malformed feed yields an
 * AppcastError and no items, with the reason going to the log. newestUpdate ranks the items with
 * compareVersions, which compares versions part by part.
 */
#include "Platform/Http/Appcast.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include <expat.h>

#include "Platform/Log.h"

namespace pelvaro {

namespace {

// Expat hands namespaced names as "<namespace URI> <local name>".
constexpr char kSeparator = ' ';
// The trailing space is the separator given to the parser, so a local name can follow directly.
constexpr std::string_view kSparkle = "http://www.andymatuschak.org/xml-namespaces/sparkle ";
constexpr std::size_t kMaxDepth = 64;

bool isSparkle(std::string_view name, std::string_view local) {
  return name.size() == kSparkle.size() + local.size() && name.starts_with(kSparkle) && name.ends_with(local);
}

// The whole text has to be a number that fits: "12 KB", an empty text or an overflow gives
// nothing, and the item is then kept without a length.
std::optional<std::uint64_t> parseLength(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The state between expat's callbacks. With rss, channel and item open, `path` holds 3 names, and
// a field of the item makes it 4. `item` is set from the start of a channel's item to its end.
struct Reader {
  XML_Parser parser = nullptr;
  std::vector<std::string> path;  // names of the open elements
  std::vector<AppcastItem> items;
  std::optional<AppcastItem> item;
  bool enclosureSeen = false;
  bool itemSkipped = false;
  bool channelSeen = false;
  std::string text;  // character data of the open field element
  std::string failure;

  // Keeps the first reason, since callbacks may still arrive after the stop. XML_FALSE makes the
  // stop final, so XML_Parse returns an error.
  void fail(std::string why) {
    if (failure.empty()) failure = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  void start(std::string_view name, const XML_Char** attributes) {
    // Bounds the growth of `path`. The refusals here return before the push, which end() relies
    // on.
    if (path.size() >= kMaxDepth) return fail("nested too deep");
    if (path.empty() && name != "rss") return fail("root is not rss");
    if (path.size() == 1 && name == "channel") channelSeen = true;
    if (path.size() == 2 && path[1] == "channel" && name == "item") {
      item.emplace();
      enclosureSeen = false;
      itemSkipped = false;
    }
    // An item's own fields are its children; `item` is set only inside one.
    if (item && path.size() == 3 && name == "enclosure" && !enclosureSeen) readEnclosure(attributes);
    // Pushed after the tests above, which therefore see only the ancestors: an item starts at size
    // 2, its fields at size 3.
    path.emplace_back(name);
    text.clear();
  }

  void readEnclosure(const XML_Char** attributes) {
    // Only the first enclosure of an item counts, even when it turns out to be for another system.
    enclosureSeen = true;
    // Expat passes names and values in turn, ended by a null pointer.
    for (std::size_t i = 0; attributes[i] && attributes[i + 1]; i += 2) {
      const std::string_view name = attributes[i];
      const std::string value = attributes[i + 1];
      if (name == "url") {
        item->downloadURL = value;
      } else if (name == "length") {
        item->length = parseLength(value);
      } else if (isSparkle(name, "version")) {
        item->version = value;
      } else if (isSparkle(name, "shortVersionString")) {
        item->shortVersion = value;
      } else if (isSparkle(name, "edSignature")) {
        item->signature = value;
      } else if (isSparkle(name, "os") && value != "linux") {
        // Drops the whole item when it ends. An enclosure that names no system is kept.
        itemSkipped = true;
      }
    }
  }

  void end() {
    // A refused start pushed nothing, yet expat still ends a self-closing
    // element ("<html/>") before it stops.
    if (!failure.empty()) return;
    // The closing element is still on `path`, so size 4 means a field of the item and size 3 below
    // the item itself.
    if (item && path.size() == 4) {
      const std::string_view name = path.back();
      // Feeds are often indented inside their elements.
      const auto first = text.find_first_not_of(" \t\r\n");
      // For "  1.2\n" the first kept index is 2 and the last 4, so 3 characters remain. A text of
      // blanks alone becomes empty.
      text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
      if (name == "title") item->title = text;
      // The enclosure's attributes win over the item's elements.
      if (isSparkle(name, "version") && item->version.empty()) item->version = text;
      if (isSparkle(name, "shortVersionString") && item->shortVersion.empty()) item->shortVersion = text;
    }
    if (item && path.size() == 3) {
      // An item without a download address or a version is dropped silently; the rest of the feed
      // still counts.
      if (!itemSkipped && !item->downloadURL.empty() && !item->version.empty()) {
        if (item->shortVersion.empty()) item->shortVersion = item->version;
        items.push_back(std::move(*item));
      }
      item.reset();
    }
    path.pop_back();
    text.clear();
  }
};

}  // namespace

AppcastError::AppcastError() : std::runtime_error("Die Liste der Updates ist nicht lesbar.") {}

std::vector<AppcastItem> parseAppcast(std::string_view xml) {
  if (xml.size() > kMaxAppcastBytes) {
    log::warning("Updates", "feed too large");
    throw AppcastError();
  }
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS("UTF-8", kSeparator),
                                                                      XML_ParserFree);
  if (!parser) throw AppcastError();
  Reader reader;
  // The callbacks receive only the Reader, which needs the parser to stop it.
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        static_cast<Reader*>(data)->start(name, attributes);
      },
      [](void* data, const XML_Char*) { static_cast<Reader*>(data)->end(); });
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* chunk, int length) {
    auto* self = static_cast<Reader*>(data);
    // Expat may deliver one text in several chunks, so they are appended. Text at other depths is
    // ignored.
    if (self->item && self->path.size() == 4) self->text.append(chunk, static_cast<std::size_t>(length));
  });
  // No DTD at all: entity definitions are how XML is made to expand or to
  // reach for other files.
  XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reader*>(data)->fail("document type");
  });
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  const auto status = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  if (status != XML_STATUS_OK || !reader.failure.empty() || !reader.channelSeen) {
    // The Reader's own reason comes first, because after a stop expat reports no more than that
    // parsing was aborted.
    std::string why = !reader.failure.empty()   ? reader.failure
                      : status != XML_STATUS_OK ? XML_ErrorString(XML_GetErrorCode(parser.get()))
                                                : "no channel";
    log::warning("Updates", "feed not read: " + why);
    throw AppcastError();
  }
  return std::move(reader.items);
}

namespace {

// A version text as runs of digits, runs of other characters, and the
// separator ".".
struct VersionPart {
  enum class Kind { number, separator, text };
  Kind kind;
  // Points into the version text, which has to outlive the part.
  std::string_view value;
};

// "1.0b12" becomes "1", ".", "0", "b", "12". Each dot is a part of its own, so "1..2" has two
// separators.
std::vector<VersionPart> splitVersion(std::string_view version) {
  std::vector<VersionPart> parts;
  std::size_t i = 0;
  while (i < version.size()) {
    const auto kindOf = [](char c) {
      if (std::isdigit(static_cast<unsigned char>(c))) return VersionPart::Kind::number;
      return c == '.' ? VersionPart::Kind::separator : VersionPart::Kind::text;
    };
    const auto kind = kindOf(version[i]);
    std::size_t end = i + 1;
    if (kind != VersionPart::Kind::separator)
      while (end < version.size() && kindOf(version[end]) == kind) ++end;
    parts.push_back({kind, version.substr(i, end - i)});
    i = end;
  }
  return parts;
}

int compareNumbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer run is the larger number, at any length.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  // For zeros alone the search finds nothing and min cuts the whole run, so "0" and "00" are
  // equal. "007" against "10" leaves "7", which is shorter and so smaller.
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

// Returns -1, 0 or 1 for older, equal or newer. "1.10" is newer than "1.9": the first two parts
// match, then 10 beats 9 as a number.
int compareVersions(std::string_view a, std::string_view b) {
  using Kind = VersionPart::Kind;
  const auto left = splitVersion(a), right = splitVersion(b);
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto& l = left[i];
    const auto& r = right[i];
    if (l.kind != r.kind) {
      // A letter part marks a pre-release ("1.0b1" before "1.0.1" and "1.01").
      if (l.kind == Kind::text) return -1;
      if (r.kind == Kind::text) return 1;
      // A number beats a separator: "1.1" is newer than "1..1", where the third part is a second
      // dot.
      return l.kind == Kind::number ? 1 : -1;
    }
    // Text parts compare by character, so "1.0a" comes before "1.0b".
    const int order = l.kind == Kind::number ? compareNumbers(l.value, r.value) : l.value.compare(r.value);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  // The longer one is newer ("1.0.1"), unless it goes on with a pre-release
  // mark ("1.0b1" before "1.0").
  if (left.size() > right.size()) return left[common].kind == Kind::text ? -1 : 1;
  return right[common].kind == Kind::text ? 1 : -1;
}

std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, std::string_view current) {
  const AppcastItem* newest = nullptr;
  for (const auto& item : items)
    if (!newest || compareVersions(item.version, newest->version) > 0) newest = &item;
  // An empty list, or a newest item that is equal to or older than `current`, means no update.
  if (!newest || compareVersions(newest->version, current) <= 0) return std::nullopt;
  return *newest;
}

}  // namespace pelvaro
