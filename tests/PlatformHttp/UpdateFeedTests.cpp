/*
 * Follows an update from the feed on a server to a file in the downloads folder. findUpdate loads
 * the feed and returns a newer release or nothing, and downloadUpdate fetches the package into a
 * temporary folder, checks it and only then saves it under a free name. Every refusal is an
 * UpdateError whose kind says why. The fixture supplies server, client, signing key and both
 * folders, and the tests also look into the folders, because no temporary file may remain after
 * success or failure.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "DebianPackages.h"
#include "Ed25519Keys.h"
#include "MockHttpServer.h"
#include "Platform/Http/UpdateFeed.h"
#include "TemporaryDirectory.h"

namespace pelvaro::testing {
namespace {

// Sorted because a directory lists its entries in no particular order.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream input(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(input), {}};
}

class UpdateFeedTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so both paths are already set.
  UpdateFeedTest() {
    std::filesystem::create_directories(temporary_);
    std::filesystem::create_directories(downloads_);
  }

  // Can be called again within a test; the new feed then takes the place of the earlier one.
  void serveFeed(const std::vector<FeedRelease>& releases) {
    server_.route("GET", "/appcast.xml", MockResponse::text(200, appcastOf(releases)));
  }
  std::optional<AppcastItem> find(const std::string& current) {
    return findUpdate(http_, server_.url("/appcast.xml"), current, temporary_, {});
  }
  // Returns the kind of the expected error. If find succeeds, the failure is recorded, and
  // notSaved is returned because no caller here expects it.
  UpdateError::Kind findFailure(const std::string& current) {
    try {
      find(current);
    } catch (const UpdateError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no error";
    return UpdateError::Kind::notSaved;
  }
  // Checks against the public half of key_, so packages signed with key_ are accepted. Reading
  // through the optional is fine because the key comes from the test key itself.
  std::filesystem::path download(const AppcastItem& item) {
    return downloadUpdate(http_, item, *ed25519::publicKeyFromBase64(key_.publicKeyBase64()), temporary_, downloads_,
                          {});
  }

  // Must stand before the two paths, which are built from it in the order of declaration.
  TemporaryDirectory dir_;
  std::filesystem::path temporary_ = dir_ / "tmp";
  std::filesystem::path downloads_ = dir_ / "Downloads";
  MockHttpServer server_;
  HttpClient http_;
  Ed25519TestKey key_;
  // Plain text and no Debian package, so tests using it are not subject to the version check.
  const std::string package_ = "Paketinhalt der Version 1.1";
};

TEST_F(UpdateFeedTest, FindsANewerReleaseButNotTheSameOrAnOlderOne) {
  serveFeed({{"1.1", server_.url("/pelvaro-1.1.deb"), key_.sign(package_)}});
  ASSERT_TRUE(find("1.0").has_value());
  EXPECT_EQ(find("1.0")->downloadURL, server_.url("/pelvaro-1.1.deb"));
  EXPECT_EQ(find("1.1"), std::nullopt);
  EXPECT_EQ(find("1.2"), std::nullopt);
  // The loaded feed must not stay behind, whether or not it held an update.
  EXPECT_EQ(namesIn(temporary_), std::vector<std::string>{});
}

TEST_F(UpdateFeedTest, AFeedThatCannotBeUsedIsAnErrorNeverUpToDate) {
  using Kind = UpdateError::Kind;
  // No route is set up yet, so the server answers 404.
  EXPECT_EQ(findFailure("1.0"), Kind::feedNotLoaded);  // 404

  server_.route("GET", "/appcast.xml", MockResponse::text(200, "<rss><channel><item>"));
  EXPECT_EQ(findFailure("1.0"), Kind::feedUnreadable);

  // The release is newer but unsigned. Reporting no update would hide it, so this has to be an
  // error.
  serveFeed({{"1.1", server_.url("/pelvaro-1.1.deb"), ""}});
  EXPECT_EQ(findFailure("1.0"), Kind::notSigned);

  serveFeed({{"1.1", "http://example.org/pelvaro-1.1.deb", key_.sign(package_)}});
  EXPECT_EQ(findFailure("1.0"), Kind::insecureAddress);

  // A captive portal's page with a self-closing root.
  server_.route("GET", "/appcast.xml", MockResponse::text(200, R"(<?xml version="1.0"?><html/>)"));
  EXPECT_EQ(findFailure("1.0"), Kind::feedUnreadable);

  // One byte over the limit. The same body follows without an announced size, and both must give
  // the same kind.
  server_.route("GET", "/appcast.xml", MockResponse::text(200, std::string(kMaxAppcastBytes + 1, ' ')));
  EXPECT_EQ(findFailure("1.0"), Kind::feedTooLarge);
  EXPECT_STREQ(UpdateError(Kind::feedTooLarge).what(), "Die Liste der Updates ist zu groß.");
  server_.route("GET", "/appcast.xml",
                MockResponse{.status = 200, .body = std::string(kMaxAppcastBytes + 1, ' '), .unannounced = true});
  EXPECT_EQ(findFailure("1.0"), Kind::feedTooLarge);

  // The feed's own address must meet the same demand as the package address.
  EXPECT_THROW(findUpdate(http_, "http://example.org/appcast.xml", "1.0", temporary_, {}), UpdateError);
  EXPECT_EQ(namesIn(temporary_), std::vector<std::string>{});
}

TEST_F(UpdateFeedTest, SavesAPackageWithAGoodSignatureWithoutReplacingAnything) {
  server_.route("GET", "/dl/pelvaro%201.1.deb", MockResponse::text(200, package_));
  // The saved name comes from the last part of the path: %20 becomes a space and the query is
  // dropped, which gives "pelvaro 1.1.deb".
  const AppcastItem item{"", "1.1", "1.1", server_.url("/dl/pelvaro%201.1.deb?token=x"), {}, key_.sign(package_)};
  // The temporary stream closes at the end of this statement, so the user's file is complete
  // before the download starts.
  std::ofstream(downloads_ / "pelvaro 1.1.deb") << "die Datei des Benutzers";

  const auto saved = download(item);
  // The name is taken, so a number goes in front of the extension. The next download finds 2 taken
  // as well and becomes 3.
  EXPECT_EQ(saved, downloads_ / "pelvaro 1.1 2.deb");
  EXPECT_EQ(contentsOf(saved), package_);
  EXPECT_EQ(contentsOf(downloads_ / "pelvaro 1.1.deb"), "die Datei des Benutzers");
  EXPECT_EQ(download(item), downloads_ / "pelvaro 1.1 3.deb");
  EXPECT_EQ(namesIn(temporary_), std::vector<std::string>{});
}

TEST_F(UpdateFeedTest, RefusesAPackageWithABadOrMissingSignatureAndKeepsNothing) {
  // The served bytes differ from package_, so a signature made for package_ no longer fits them.
  server_.route("GET", "/pelvaro-1.1.deb", MockResponse::text(200, package_ + " verändert"));
  const Ed25519TestKey otherKey;
  struct Case {
    const char* name;
    std::optional<std::string> signature;
    UpdateError::Kind expected;
  };
  // The other key signs exactly the bytes that are served, which leaves the key as the only
  // mismatch. A damaged signature counts as bad, an absent one as not signed.
  const std::vector<Case> cases = {
      {"other bytes", key_.sign(package_), UpdateError::Kind::badSignature},
      {"other key", otherKey.sign(package_ + " verändert"), UpdateError::Kind::badSignature},
      {"not Base64", std::string("kein Base64!"), UpdateError::Kind::badSignature},
      {"too short", key_.sign(package_).substr(0, 40), UpdateError::Kind::badSignature},
      {"missing", std::nullopt, UpdateError::Kind::notSigned},
  };
  for (const auto& [name, signature, expected] : cases) {
    const AppcastItem item{"", "1.1", "1.1", server_.url("/pelvaro-1.1.deb"), {}, signature};
    try {
      download(item);
      ADD_FAILURE() << name << ": saved";
    } catch (const UpdateError& error) {
      EXPECT_EQ(error.kind(), expected) << name;
    }
  }
  EXPECT_EQ(namesIn(downloads_), std::vector<std::string>{});
  EXPECT_EQ(namesIn(temporary_), std::vector<std::string>{});
}

// The signature covers the package's bytes alone: a Debian package signed
// for 1.1 and announced as another version is refused by the version its
// control file names, whatever the control archive's compression, and so is
// one whose version cannot be read. Other packages carry no version to check.
TEST_F(UpdateFeedTest, ADebianPackageMustCarryTheAnnouncedVersion) {
  const auto url = server_.url("/pelvaro.deb");
  struct Case {
    const char* name;
    std::string package;
    std::string announced;
    bool saved;
  };
  // The first four differ only in how the control archive is packed. The plain text is saved even
  // when announced as 99.0, because it has no version to compare, while the package for 1.1 under
  // that same number is refused. The revision counts too: 1.1-1 is not 1.1.
  const std::vector<Case> cases = {
      {"gzip", debianPackage("1.1"), "1.1", true},
      {"xz", debianPackage("1.1", "xz"), "1.1", true},
      {"zstd", debianPackage("1.1", "zstd"), "1.1", true},
      {"plain control.tar", debianPackage("1.1", ""), "1.1", true},
      {"no Debian package", package_, "99.0", true},
      {"relabelled as newer", debianPackage("1.1"), "99.0", false},
      {"another revision", debianPackage("1.1-1"), "1.1", false},
      {"no control file", arOf({{"debian-binary", "2.0\n"}, {"control.tar.gz", tarOf({{"./md5sums", "x"}}, "gzip")}}),
       "1.1", false},
      {"cut off", debianPackage("1.1").substr(0, 120), "1.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("GET", "/pelvaro.deb", MockResponse::text(200, c.package));
    // Each package is signed exactly as served, even the cut one, so a refusal can only come from
    // the version.
    const AppcastItem item{"", c.announced, c.announced, url, {}, key_.sign(c.package)};
    try {
      EXPECT_EQ(download(item).parent_path(), downloads_);
      EXPECT_TRUE(c.saved);
    } catch (const UpdateError& error) {
      // Reached by an error in a case that should have been saved, too; this line then fails.
      EXPECT_FALSE(c.saved);
      EXPECT_EQ(error.kind(), UpdateError::Kind::wrongVersion);
    }
  }
  // Four packings of 1.1 and the plain text. They share one address, and since a taken name gets a
  // number instead of being replaced, each leaves its own file.
  EXPECT_EQ(namesIn(downloads_).size(), 5u);
  EXPECT_EQ(namesIn(temporary_), std::vector<std::string>{});
  EXPECT_STREQ(UpdateError(UpdateError::Kind::wrongVersion).what(),
               "Das geladene Update ist nicht die angekündigte Version. Die Datei wurde gelöscht.");
}

TEST_F(UpdateFeedTest, NamesFromTheAddressAreMadeHarmless) {
  // Decoded, this name is ../evil, which would lead out of the downloads folder.
  server_.route("GET", "/%2E%2E%2Fevil", MockResponse::text(200, package_));
  server_.route("GET", "/.hidden", MockResponse::text(200, package_));
  for (const auto* path : {"/%2E%2E%2Fevil", "/.hidden"}) {
    const AppcastItem item{"", "1.1", "1.1", server_.url(path), {}, key_.sign(package_)};
    EXPECT_EQ(download(item).parent_path(), downloads_) << path;
  }
  // Neither name is used: both become the fixed name, and the second gets a number because the
  // first has taken it.
  EXPECT_EQ(namesIn(downloads_), (std::vector<std::string>{"Pelvaro-Update", "Pelvaro-Update 2"}));
  // The parent folder still holds only its two subfolders, so nothing was written beside them.
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"Downloads", "tmp"}));
}

TEST(UpdateKeyTest, ReadsOnlyAThirtyTwoByteBase64Key) {
  const Ed25519TestKey key;
  EXPECT_TRUE(ed25519::publicKeyFromBase64(key.publicKeyBase64()).has_value());
  // Being valid Base64 is not enough: AAAA decodes to three bytes, and a key needs exactly 32.
  for (const auto* text :
       {"", "AAAA", "kein Schlüssel", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})
    EXPECT_EQ(ed25519::publicKeyFromBase64(text), std::nullopt) << text;
}

}  // namespace
}  // namespace pelvaro::testing
