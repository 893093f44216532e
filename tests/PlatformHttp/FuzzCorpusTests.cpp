#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Platform/Http/Appcast.h"
#include "Platform/Http/NominatimGeocoder.h"

namespace pelvaro {
namespace {

// Every input that once crashed a reader of outside answers, kept where the
// fuzzers found it; each must now be read or refused like any other answer.
std::vector<std::pair<std::string, std::string>> corpus(const std::string& reader) {
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(PELVARO_TEST_DATA_DIR) / "fuzz" / reader)) {
    std::ifstream file(entry.path(), std::ios::binary);
    inputs.emplace_back(entry.path().filename(), std::string(std::istreambuf_iterator<char>(file), {}));
  }
  EXPECT_FALSE(inputs.empty()) << reader;
  return inputs;
}

TEST(FuzzCorpus, AppcastInputsAreRefused) {
  for (const auto& [name, input] : corpus("appcast")) EXPECT_THROW(parseAppcast(input), AppcastError) << name;
}

TEST(FuzzCorpus, GeocoderAnswersAreRefused) {
  for (const auto& [name, input] : corpus("geocoder"))
    EXPECT_THROW(NominatimGeocoder::placemarksFromAnswer(input), GeocoderError) << name;
}

}  // namespace
}  // namespace pelvaro
