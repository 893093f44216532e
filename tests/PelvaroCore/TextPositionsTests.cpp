#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "PelvaroCore/TextPositions.h"

namespace pelvaro {
namespace {

// Against a map of the same texts: remote ids of a listing, with the empty
// text, texts that differ only at their end, repeated ones, and more texts
// than the table had room for at first, so that it grows several times.
TEST(TextPositionsTests, FindsWhatAMapFinds) {
  for (const std::size_t room : {std::size_t{0}, std::size_t{5000}}) {
    std::vector<std::string> texts{"", "a", "a/", "folder/IMG_0001.jpg", "folder/IMG_0001.jpG"};
    for (int i = 0; i < 5000; ++i) texts.push_back("folder" + std::to_string(i % 37) + "/IMG_" + std::to_string(i));
    for (int i = 0; i < 300; ++i) texts.push_back(texts[static_cast<std::size_t>(i * 13 % 5000)]);

    TextPositions positions(room);
    std::unordered_map<std::string, std::size_t> expected;
    for (std::size_t i = 0; i < texts.size(); ++i)
      EXPECT_EQ(positions.add(texts[i], i), expected.emplace(texts[i], i).second) << texts[i];
    for (const auto& text : texts) EXPECT_EQ(positions.find(text), expected.at(text)) << text;
    for (const auto* absent : {"b", "folder/IMG_0001", "folder0/IMG_5000", "folder1/IMG_1 "})
      EXPECT_EQ(positions.find(absent), std::nullopt) << absent;

    positions.remove("a");
    positions.remove("never added");
    EXPECT_EQ(positions.find("a"), std::nullopt);
    EXPECT_FALSE(positions.add("a", 7)) << "a removed text is not added again";
    EXPECT_EQ(positions.find("a/"), expected.at("a/"));
  }
}

}  // namespace
}  // namespace pelvaro
