/*
 * Checks that JsonObject hands out a value only when it has the requested type, and otherwise
 * throws a JsonShapeError whose path starts at "$". The tests parse a literal, read it through the
 * typed accessors and pass failing reads to failingPath, which turns the exception into a string
 * to compare. Text that cannot be accepted as a whole is reported at the root, "$".
 */
#include <gtest/gtest.h>

#include <functional>

#include "Connectors/StrictJson.h"
#include "Platform/UntrustedJson.h"

namespace pelvaro {
namespace {

// Catches only JsonShapeError, so another exception type escapes and fails the test. A read that
// succeeds yields "<no error>", which cannot match an expected path.
std::string failingPath(const std::function<void()>& read) {
  try {
    read();
  } catch (const JsonShapeError& error) {
    return error.path();
  }
  return "<no error>";
}

// The numeric value decides, not its spelling: 3.0 reads as 3, while 3.5 fails. INT64_MAX is
// accepted and the next integer is refused rather than wrapped or rounded.
TEST(StrictJson, IntegersOnlyWhenTheyAreIntegers) {
  const struct {
    const char* value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"7", 7},
      {"-7", -7},
      {"3.0", 3},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"3.5", std::nullopt},
      {"1e300", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto object = JsonObject::parse(std::string("{\"size\": ") + c.value + "}");
    if (c.expected) {
      EXPECT_EQ(object.integer("size"), *c.expected);
    } else {
      EXPECT_EQ(failingPath([&] { object.integer("size"); }), "$.size");
    }
  }
}

TEST(StrictJson, RequiredAndOptionalKeys) {
  const auto object = JsonObject::parse(R"({"name": "a.jpg", "rev": null, "flag": "yes", "n": 1.5})");
  EXPECT_EQ(object.string("name"), "a.jpg");
  EXPECT_EQ(object.optionalString("rev"), std::nullopt);
  EXPECT_EQ(object.optionalString("missing"), std::nullopt);
  EXPECT_DOUBLE_EQ(object.number("n"), 1.5);
  // A null counts as absent here, and the required read of it below fails just as for a missing
  // key.
  EXPECT_FALSE(object.has("rev"));

  EXPECT_EQ(failingPath([&] { object.string("rev"); }), "$.rev");
  EXPECT_EQ(failingPath([&] { object.string("missing"); }), "$.missing");
  // Present with the wrong type is an error even where the key is optional.
  EXPECT_EQ(failingPath([&] { object.optionalBoolean("flag"); }), "$.flag");
  EXPECT_EQ(failingPath([&] { object.optionalString("n"); }), "$.n");
}

TEST(StrictJson, NestedObjectsAndArraysNameTheirPath) {
  const auto object = JsonObject::parse(R"({"entries": [{"id": "a"}, {"id": 2}], "tags": ["x", 1], "meta": {"k": 1}})");
  const auto entries = object.objects("entries");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].string("id"), "a");
  // An element taken out of an array still knows where it came from, so its error path includes
  // the key and index of its parent.
  EXPECT_EQ(failingPath([&] { entries[1].string("id"); }), "$.entries[1].id");
  EXPECT_EQ(failingPath([&] { object.strings("tags"); }), "$.tags[1]");
  EXPECT_EQ(object.object("meta").integer("k"), 1);
  EXPECT_TRUE(object.optionalObjects("absent").empty());
  EXPECT_EQ(failingPath([&] { object.objects("meta"); }), "$.meta");
}

TEST(StrictJson, ObjectsOutliveTheParsedTextTheyCameFrom) {
  std::vector<JsonObject> entries;
  {
    const auto page = JsonObject::parse(R"({"entries": [{"id": "kept"}]})");
    // The page is destroyed at the closing brace, so the copied elements must keep their own data
    // alive.
    entries = page.objects("entries");
  }
  EXPECT_EQ(entries.at(0).string("id"), "kept");
}

TEST(StrictJson, OnlyAnObjectIsAnAnswer) {
  for (const char* text : {"", "[]", "\"text\"", "{\"a\": ", "null", "{} trailing"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(failingPath([&] { JsonObject::parse(text); }), "$");
  }
}

TEST(StrictJson, NestingIsLimitedButBracketsInTextDoNotCount) {
  const auto nested = [](std::size_t depth) {
    // The object is one level and the arrays are the rest: nested(3) gives {"a":[[]]}.
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_NO_THROW(JsonObject::parse(nested(kMaxJsonDepth)));
  EXPECT_EQ(failingPath([&] { JsonObject::parse(nested(kMaxJsonDepth + 1)); }), "$");
  EXPECT_EQ(failingPath([&] { JsonObject::parse(nested(60000)); }), "$");
  const auto text = JsonObject::parse(R"({"name": ")" + std::string(100, '[') + R"(\"{"})");
  EXPECT_EQ(text.string("name"), std::string(100, '[') + "\"{");
}

}  // namespace
}  // namespace pelvaro
