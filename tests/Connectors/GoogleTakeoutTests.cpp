/*
 * Checks how exported photos are matched with their JSON sidecars: whether a path looks like an
 * export, which sidecar names to try in which order, and which date and position a sidecar gives.
 * All of it works on strings, so no file is needed.
 */
#include "Connectors/GoogleTakeout.h"

#include <gtest/gtest.h>

namespace pelvaro {
namespace {

std::optional<GoogleTakeout::Sidecar> sidecar(std::string_view json) {
  // Views the text's bytes without copying them, which is enough because the span is used only
  // during this call.
  return GoogleTakeout::Sidecar::read(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

TEST(GoogleTakeoutTest, RecognisesExportFolders) {
  // Case matters for the year folders: "Photos from 2020" is recognised, "photos from 2020" is
  // not.
  const std::pair<const char*, bool> cases[] = {
      {"/Takeout/Google Fotos/Fotos von 2019/IMG_1234.JPG", true},
      {"/Archiv/Photos from 2020/IMG.jpg", true},
      {"/Uploads/takeout-2023/IMG.jpg", true},
      {"/Backups/Google/IMG.jpg", true},
      {"/Urlaub/Rom/IMG.jpg", false},
      {"/Urlaub/Rom/takeout.jpg", false},  // only the folder counts
      {"/Archiv/photos from 2020/IMG.jpg", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(GoogleTakeout::looksLikeTakeout(path), expected) << path;
}

TEST(GoogleTakeoutTest, NamesTheSidecarCandidatesInOrder) {
  using List = std::vector<std::string>;
  // The edit suffix goes first, so an edited copy finds the sidecar of its original. The
  // candidates then run from the longest name to the shortest.
  EXPECT_EQ(GoogleTakeout::sidecarCandidates("/T/Fotos von 2019/IMG_1234-bearbeitet.jpg"),
            (List{"/T/Fotos von 2019/IMG_1234.jpg.supplemental-metadata.json", "/T/Fotos von 2019/IMG_1234.jpg.json",
                  "/T/Fotos von 2019/IMG_1234.json"}));
  EXPECT_EQ(GoogleTakeout::sidecarCandidates("/T/IMG_1-bewerkt-bearbeitet.jpg"),
            (List{"/T/IMG_1.jpg.supplemental-metadata.json", "/T/IMG_1.jpg.json", "/T/IMG_1.json"}));
  // Suffixes are removed in table order only, so a later one cannot expose an earlier one.
  EXPECT_EQ(GoogleTakeout::sidecarCandidates("/T/IMG_1-edited-bewerkt.jpg")[1], "/T/IMG_1-edited.jpg.json");
  // Without an extension the last two forms would be the same name, which is listed once.
  EXPECT_EQ(GoogleTakeout::sidecarCandidates("/T/README"),
            (List{"/T/README.supplemental-metadata.json", "/T/README.json"}));
  const std::string longName = "Ein sehr langer Dateiname aus dem Urlaub am Meer.jpg";  // 51 characters
  // Only the last candidate is shortened: 46 characters and ".json" make a name of 51.
  EXPECT_EQ(GoogleTakeout::sidecarCandidates("/T/" + longName),
            (List{"/T/" + longName + ".supplemental-metadata.json", "/T/" + longName + ".json",
                  "/T/" + longName.substr(0, 46) + ".json"}));
  EXPECT_EQ(GoogleTakeout::sidecarCandidates("IMG.jpg"),
            (List{"IMG.jpg.supplemental-metadata.json", "IMG.jpg.json", "IMG.json"}));
}

TEST(GoogleTakeoutTest, ReadsSidecars) {
  using Sidecar = GoogleTakeout::Sidecar;
  const auto full = sidecar(R"({"title":"x","photoTakenTime":{"timestamp":"1563000000","formatted":"…"},
                               "geoData":{"latitude":0,"longitude":0.0,"altitude":3},
                               "geoDataExif":{"latitude":48.1,"longitude":11.5}})");
  ASSERT_TRUE(full);
  // The timestamp is text in seconds, hence the factor of 1000.
  EXPECT_EQ(full->takenAt, dateFromMilliseconds(1563000000000));
  // A geoData of 0/0 counts as no position, so geoDataExif is used.
  EXPECT_EQ(full->latitude, 48.1);
  EXPECT_EQ(full->longitude, 11.5);

  EXPECT_EQ(sidecar(R"({"geoData":{"latitude":0,"longitude":0},"geoDataExif":{"latitude":0,"longitude":0}})"),
            Sidecar{});
  // With a usable geoData the second position is ignored.
  EXPECT_EQ(sidecar(R"({"geoData":{"latitude":47.5,"longitude":-3},"geoDataExif":{"latitude":1,"longitude":2}})"),
            (Sidecar{std::nullopt, 47.5, -3.0}));
  EXPECT_EQ(sidecar("{}"), Sidecar{});
  // Text that is not entirely a finite number in range costs only the date; the sidecar still
  // counts as read.
  EXPECT_EQ(sidecar(R"({"photoTakenTime":{"timestamp":" 1563000000"}})"), Sidecar{});
  EXPECT_EQ(sidecar(R"({"photoTakenTime":{"timestamp":"1563000000x"}})"), Sidecar{});
  EXPECT_EQ(sidecar(R"({"photoTakenTime":{"timestamp":"nan"}})"), Sidecar{});
  EXPECT_EQ(sidecar(R"({"photoTakenTime":{"timestamp":"1e300"}})"), Sidecar{});
  EXPECT_EQ(sidecar(R"({"photoTakenTime":{"timestamp":"1.5"}})"), (Sidecar{dateFromMilliseconds(1500), {}, {}}));

  // A wrong type or half a position makes the whole sidecar unreadable, which differs from the
  // empty result for "{}".
  for (const char* unreadable : {R"({"photoTakenTime":{"timestamp":1563000000}})", R"({"photoTakenTime":{}})",
                                 R"({"geoData":{"latitude":48.1}})",
                                 R"({"geoDataExif":{"latitude":"1","longitude":2}})", "[1,2]", "{", "", "null"})
    EXPECT_EQ(sidecar(unreadable), std::nullopt) << unreadable;
}

}  // namespace
}  // namespace pelvaro
