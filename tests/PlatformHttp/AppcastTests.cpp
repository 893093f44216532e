/*
 * Follows a release feed from text to an offered update. parseAppcast turns XML into AppcastItem
 * values or throws AppcastError, compareVersions orders two version strings by sign, and
 * newestUpdate combines both results to pick what a running version should be offered. The tests
 * work purely in memory: each feed is a string literal or is built by appcastOf, so no server or
 * file takes part.
 */
#include <gtest/gtest.h>

#include "Ed25519Keys.h"
#include "Platform/Http/Appcast.h"

namespace pelvaro::testing {
namespace {

// Five items, of which the first two can be offered. The 45 stands between line breaks to show
// that surrounding white space is dropped. The rejected items carry 99 and 98, higher than the
// accepted 45 and 46, so one let through by mistake would win any choice of the newest.
constexpr const char* kFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Pelvaro</title>
    <item>
      <title>Pelvaro 1.2</title>
      <sparkle:version>
        45
      </sparkle:version>
      <sparkle:shortVersionString>1.2</sparkle:shortVersionString>
      <enclosure url="https://example.org/pelvaro-1.2.deb" length="1234" type="application/octet-stream"
                 sparkle:edSignature="c2lnbmF0dXJl"/>
    </item>
    <item>
      <title>Attributes win, no short version</title>
      <sparkle:version>1</sparkle:version>
      <enclosure url="https://example.org/b.deb" sparkle:version="46" sparkle:os="linux"/>
    </item>
    <item><title>No enclosure</title><sparkle:version>99</sparkle:version></item>
    <item><title>No version</title><enclosure url="https://example.org/c.deb"/></item>
    <item>
      <title>Other system</title>
      <enclosure url="https://example.org/d.dmg" sparkle:version="98" sparkle:os="macos"/>
    </item>
  </channel>
</rss>)";

TEST(AppcastTest, ReadsReleasesAndSkipsThoseItCannotOffer) {
  const auto items = parseAppcast(kFeed);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0],
            (AppcastItem{"Pelvaro 1.2", "45", "1.2", "https://example.org/pelvaro-1.2.deb", 1234, "c2lnbmF0dXJl"}));
  // The attribute 46 beats the element's 1, and the missing short version falls back to that same
  // 46. The absent length and signature stay empty instead of turning into 0 or "".
  EXPECT_EQ(items[1], (AppcastItem{"Attributes win, no short version", "46", "46", "https://example.org/b.deb",
                                   std::nullopt, std::nullopt}));
}

TEST(AppcastTest, RefusesMalformedAndHostileFeeds) {
  std::string nested = "<rss><channel>";
  // Seventy levels inside rss and channel, all properly closed: the XML is well formed, so depth
  // is the one reason to refuse it.
  for (int i = 0; i < 70; ++i) nested += "<a>";
  for (int i = 0; i < 70; ++i) nested += "</a>";
  nested += "</channel></rss>";
  // The title text alone fills kMaxAppcastBytes, so the surrounding tags push the feed over the
  // limit.
  const std::string huge = "<rss><channel><title>" + std::string(kMaxAppcastBytes, 'x') + "</title></channel></rss>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"not XML", "Kein Feed"},
      {"unclosed", "<rss><channel><item>"},
      {"mismatched", "<rss><channel></item></rss>"},
      {"two roots", "<rss><channel/></rss><rss/>"},
      {"garbage after the root", "<rss><channel/></rss>x"},
      {"another root", "<feed><channel/></feed>"},
      {"no channel", "<rss version=\"2.0\"></rss>"},
      {"bad attribute", "<rss><channel><item><enclosure url=x/></item></channel></rss>"},
      {"undefined entity", "<rss><channel><title>&nope;</title></channel></rss>"},
      {"entity expansion",
       "<!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<rss><channel><title>&b;</title></channel></rss>"},
      {"external entity",
       "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><rss><channel><title>&x;</title></channel></rss>"},
      {"document type only", "<!DOCTYPE rss><rss><channel/></rss>"},
      {"nested too deep", nested},
      {"too large", huge},
      {"invalid UTF-8", "<rss><channel><title>\xff\xfe</title></channel></rss>"},
  };
  for (const auto& [name, xml] : cases) EXPECT_THROW(parseAppcast(xml), AppcastError) << name;
  // A channel without items is a valid feed with nothing to offer. It must stay distinct from the
  // unreadable feeds above, which throw.
  EXPECT_TRUE(parseAppcast("<rss><channel/></rss>").empty());
}

TEST(AppcastTest, OrdersVersionsAsReleaseNumbers) {
  // Parts compare as numbers, so 1.10 follows 1.9 although it sorts lower as text, and a beta such
  // as 1.0b1 precedes 1.0. The twenty-digit pair exceeds what 64 bits can hold, so converting the
  // parts to integers would overflow.
  const std::vector<std::pair<std::string, std::string>> ascending = {
      {"1.0", "1.1"},     {"1.9", "1.10"},
      {"1.0", "1.0.1"},   {"1.0b1", "1.0"},
      {"1.0b1", "1.0b2"}, {"1.0a9", "1.0b1"},
      {"1.0b2", "1.0.1"}, {"45", "46"},
      {"0.1.0", "0.2"},   {"99999999999999999999", "100000000000000000000"},
  };
  for (const auto& [older, newer] : ascending) {
    EXPECT_LT(compareVersions(older, newer), 0) << older << " < " << newer;
    // The swapped call catches a comparison whose sign does not depend on the order of its
    // arguments.
    EXPECT_GT(compareVersions(newer, older), 0) << newer << " > " << older;
  }
  for (const auto* same : {"1.0", "007", "1.0b1", ""}) EXPECT_EQ(compareVersions(same, same), 0) << same;
  // Leading zeros do not count: 01 and 1 are the same number.
  EXPECT_EQ(compareVersions("1.01", "1.1"), 0);
}

TEST(AppcastTest, OffersTheNewestReleaseAboveTheRunningVersion) {
  // The newest release stands in the middle, so taking the first or last item fails, and so does
  // comparing as text, which would pick 1.9.
  const auto items = parseAppcast(appcastOf({{"1.2", "https://example.org/a", "s"},
                                             {"1.10", "https://example.org/b", "s"},
                                             {"1.9", "https://example.org/c", "s"}}));
  struct Case {
    const char* current;
    const char* offered;  // nothing: up to date
  };
  for (const auto& [current, offered] :
       std::vector<Case>{{"1.0", "1.10"}, {"1.9", "1.10"}, {"1.10", nullptr}, {"1.11", nullptr}, {"2.0b1", nullptr}}) {
    const auto update = newestUpdate(items, current);
    // Stops the test on a mismatch, because the next step reads through the optional.
    ASSERT_EQ(update.has_value(), offered != nullptr) << current;
    if (offered) {
      EXPECT_EQ(update->version, offered) << current;
    }
  }
  EXPECT_EQ(newestUpdate({}, "1.0"), std::nullopt);
}

}  // namespace
}  // namespace pelvaro::testing
