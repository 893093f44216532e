/*
 * Checks how changes() turns OneDrive delta pages into a batch of upserts and deletions, and when
 * it lists the whole drive instead. A call without a usable cursor starts at /root/delta and
 * follows next links until a delta link arrives, which is stored in the new cursor; a later call
 * with that cursor asks the link only for what changed. Folder entries supply the parents from
 * which photo paths are built, relative to the chosen folder. The fixture holds a small drive in
 * two pages, and fullListings() shows which of the two ways a call took. A last test covers photo
 * detection and the conversion of single items.
 */
#include <gtest/gtest.h>

#include "Connectors/OneDriveConnector.h"
#include "OneDriveFixtures.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::failureOf;
using testing::MockResponse;
using testing::OneDriveService;
using namespace testing::onedrive;

// "+id path" for an upsert, "-id" for a deletion.
std::vector<std::string> oneDriveSummary(const ChangeBatch& batch) {
  // Keeps the order of the batch, so the expected lists check order too. The path is dereferenced
  // unchecked, which requires that each upsert in these tests has one.
  std::vector<std::string> lines;
  for (const auto& change : batch.changes)
    lines.push_back(change.upsertedItem() ? "+" + change.upsertedItem()->remoteID + " " + *change.upsertedItem()->path
                                          : "-" + *change.deletedID());
  return lines;
}

// A drive R0 with the folders Fotos (F) and Reise (F/T) and one folder
// outside (O). The full delta comes in two pages.
class OneDriveListing : public ::testing::Test {
 protected:
  // The pages hold more than the expected photos: notes.txt is no image, and P9 is already
  // deleted. T arrives on the second page while its parent F came on the first, so parents must be
  // remembered across pages.
  void SetUp() override {
    service_.answerJSON(
        OneDriveService::drive("/root/delta"),
        page({rootItem("R0"), folder("F", "Fotos", "R0"), photo("P1", "IMG_1.JPG", "R0"), photo("P2", "a.jpg", "F"),
              R"({"id":"N","name":"notes.txt","file":{},"parentReference":{"id":"F"}})"},
             "nextLink", service_.graph.url("/delta/page2?token=2")));
    service_.answerJSON("/delta/page2", page({folder("T", "Reise", "F"), photo("P3", "b.heic", "T"),
                                              folder("O", "Other", "R0"), photo("P4", "c.jpg", "O"), deleted("P9")},
                                             "deltaLink", deltaLink()));
    // A connector for a chosen folder looks that folder up, so the tests using F need this answer.
    service_.answerJSON(OneDriveService::drive("/items/F"), folder("F", "Fotos", "R0"));
  }

  std::string deltaLink() const { return service_.graph.url("/delta/link?token=1"); }
  // The age is taken from the service's clock, which stands at 1700000000. A negative age gives a
  // cursor from the future.
  std::string cursorAged(std::chrono::seconds age) const {
    return OneDriveConnector::makeCursor(service_.now - age, deltaLink());
  }
  // The next delta page answering the stored link.
  void changesSinceLink(const std::vector<std::string>& items) {
    // The new link has the same path with another query, so a test can tell the old link from the
    // new one in the returned cursor.
    service_.answerJSON("/delta/link", page(items, "deltaLink", service_.graph.url("/delta/link?token=next")));
  }
  // Grows over the whole test. Where a test lists more than once, it compares the count before and
  // after a call.
  std::size_t fullListings() const { return service_.graph.requests(OneDriveService::drive("/root/delta")).size(); }

  OneDriveService service_;
};

// Photos are placed as their pages arrive; one whose folder comes on a later
// page waits for it, one below no folder of the drive is left out.
TEST_F(OneDriveListing, APhotoListedBeforeItsFolderWaitsForIt) {
  service_.answerJSON(OneDriveService::drive("/root/delta"),
                      page({rootItem("R0"), photo("P5", "d.jpg", "L"), photo("P6", "e.jpg", "nirgends")}, "nextLink",
                           service_.graph.url("/delta/page2?token=2")));
  service_.answerJSON("/delta/page2",
                      page({folder("L", "Später", "R0"), photo("P7", "f.jpg", "L")}, "deltaLink", deltaLink()));
  // When the second page is read, P7 finds its folder L at once and goes first. P5, held back from
  // page one, follows, and P6 never finds its folder.
  EXPECT_EQ(oneDriveSummary(service_.connector().changes(std::nullopt, {})),
            (std::vector<std::string>{"+P7 /Später/f.jpg", "+P5 /Später/d.jpg"}));
}

TEST_F(OneDriveListing, FullListingFollowsPagesAndKeepsTheChosenFolder) {
  const auto whole = service_.connector().changes(std::nullopt, {});
  EXPECT_EQ(oneDriveSummary(whole), (std::vector<std::string>{"+P1 /IMG_1.JPG", "+P2 /Fotos/a.jpg",
                                                              "+P3 /Fotos/Reise/b.heic", "+P4 /Other/c.jpg"}));
  EXPECT_TRUE(whole.isFullSnapshot);
  EXPECT_FALSE(whole.hasMore);
  // The cursor is the prefix od1, the time of the listing in seconds and the delta link. The link
  // contains colons itself, so only the first two separate parts.
  EXPECT_EQ(whole.cursor, "od1:1700000000:" + deltaLink());
  EXPECT_EQ(service_.graph.requests().size(), 2u) << "the drive root is known from the answers";
  // The link must be followed with its query intact, since the query tells the service where to go
  // on.
  EXPECT_EQ(service_.graph.requests("/delta/page2").at(0).target, "/delta/page2?token=2");

  const auto fotos = service_.connector("F").changes(std::nullopt, {});
  // Paths start below the chosen folder, so "Fotos" does not appear in them. P1 and P4 lie outside
  // and are left out rather than reported as deleted.
  EXPECT_EQ(oneDriveSummary(fotos), (std::vector<std::string>{"+P2 /a.jpg", "+P3 /Reise/b.heic"}));

  // Without the root item among the answers the drive root is looked up once.
  service_.answerJSON(OneDriveService::drive("/root/delta"),
                      page({photo("P1", "IMG_1.JPG", "R0")}, "deltaLink", deltaLink()));
  service_.answerJSON(OneDriveService::drive("/root"), rootItem("R0"));
  // P1 names R0 as its parent, but only the lookup reveals that R0 is the drive root and the path
  // therefore ends there.
  EXPECT_EQ(oneDriveSummary(service_.connector().changes(std::nullopt, {})),
            std::vector<std::string>{"+P1 /IMG_1.JPG"});
  EXPECT_EQ(service_.graph.requests(OneDriveService::drive("/root")).size(), 1u);
}

TEST_F(OneDriveListing, AChosenFolderThatIsGoneFailsInsteadOfEmptying) {
  try {
    // The delta still answers in full but holds nothing below this id. An empty full snapshot
    // would tell the receiver that no photos remain, so the call has to fail instead.
    service_.connector("Gone").changes(std::nullopt, {});
    ADD_FAILURE() << "no error";
  } catch (const ConnectorError& error) {
    EXPECT_EQ(error, ConnectorError::notFound("Gone"));
  }
  EXPECT_EQ(service_.graph.requests(OneDriveService::drive("/items/Gone")).size(), 1u);
}

TEST_F(OneDriveListing, AChosenFolderGoneAfterTheCheckFailsTheDeltaInsteadOfDeletingItsPhotos) {
  const auto sut = service_.connector("F");
  ASSERT_TRUE(sut.folder("F", {})) << "the check before the sync";
  // Graph reports everything in the folder deleted, the folder itself without its facet.
  changesSinceLink({deleted("P2"), deleted("P3"), deleted("T"), deleted("F")});
  // Three ways for the folder to be gone: no such item, an item still marked as folder but also
  // deleted, and a file under the same id. The lookup succeeds in the last two, so a success alone
  // does not prove that the folder exists.
  const std::vector<std::pair<std::string, MockResponse>> gone{
      {"deleted", MockResponse::text(404, "")},
      {"in the recycle bin", MockResponse::json(200, R"({"id":"F","folder":{},"deleted":{"state":"deleted"}})")},
      {"a file now", MockResponse::json(200, photo("F", "Fotos.jpg", "R0"))},
  };
  for (const auto& [why, answer] : gone) {
    service_.answer(OneDriveService::drive("/items/F"), answer);
    EXPECT_EQ(failureOf([&] { sut.changes(cursorAged(60s), {}); }), ConnectorError::notFound("F")) << why;
  }
  // The failure must not be taken for a broken cursor, which would start a full listing.
  EXPECT_EQ(fullListings(), 0u);
}

TEST_F(OneDriveListing, IncrementalListingReportsOnlyWhatChanged) {
  changesSinceLink({
      rootItem("R0"),
      folder("F", "Fotos", "R0"),
      photo("P5", "new.jpg", "F"),
      photo("P6", "IMG_20240714_180533.jpg", "S"),  // S: a folder the answer does not describe
      photo("P7", "other.jpg", "S"),
      photo("P2", "a.jpg", "O"),                                                                      // moved out
      R"({"id":"P3","name":"b.txt","file":{"mimeType":"text/plain"},"parentReference":{"id":"T"}})",  // no image now
      deleted("P1"),
      R"({"id":"X","name":"package"})",  // neither file nor folder
      folder("S", "Sommer", "F"),
      folder("O", "Other", "R0"),
  });
  // Registered although it should not be used: the count below shows whether the connector asked
  // for S before reading the answer to its end.
  service_.answerJSON(OneDriveService::drive("/items/S"), folder("S", "Sommer", "F"));
  const auto batch = service_.connector("F").changes(cursorAged(3600s), {});
  // Changes keep the order of the answer. A photo found outside the folder or no longer an image
  // becomes a deletion, because an incremental batch has no other way to say it has left. P1 is
  // reported too, although the setup has it outside F: its deletion entry names only the id.
  EXPECT_EQ(oneDriveSummary(batch), (std::vector<std::string>{"+P5 /new.jpg", "+P6 /Sommer/IMG_20240714_180533.jpg",
                                                              "+P7 /Sommer/other.jpg", "-P2", "-P3", "-P1"}));
  EXPECT_FALSE(batch.isFullSnapshot);
  // The link is new, but the time is still that of the old cursor: 1700000000 - 3600. Renewing it
  // would keep the cursor young forever, and the full listing due after a day would not come.
  EXPECT_EQ(batch.cursor, "od1:1699996400:" + service_.graph.url("/delta/link?token=next"));
  EXPECT_EQ(fullListings(), 0u);
  EXPECT_TRUE(service_.graph.requests(OneDriveService::drive("/items/S")).empty())
      << "S is described later in the same answer";

  // A folder known only by its id is looked up once for all its photos.
  changesSinceLink({photo("P8", "x.jpg", "U"), photo("P9", "y.jpg", "U"), folder("F", "Fotos", "R0")});
  service_.answerJSON(OneDriveService::drive("/items/U"), folder("U", "Neu", "F"));
  EXPECT_EQ(oneDriveSummary(service_.connector("F").changes(cursorAged(60s), {})),
            (std::vector<std::string>{"+P8 /Neu/x.jpg", "+P9 /Neu/y.jpg"}));
  // Two photos name U as their parent, but the first lookup serves both.
  EXPECT_EQ(service_.graph.requests(OneDriveService::drive("/items/U")).size(), 1u);
}

TEST_F(OneDriveListing, UnusableCursorsAndRefusedLinksGiveAFullListing) {
  testing::MockHttpServer stranger;
  // This server would answer properly, so only the connector's own check of the host keeps the
  // request from being sent.
  stranger.route("GET", "/delta", MockResponse::json(200, page({}, "deltaLink", "x")));
  service_.answer("/delta/refused", MockResponse::text(410, ""));
  // Covers a foreign prefix, a time that is no number, a link that is absent or empty, a refused
  // link and a foreign host. "nan" is listed because a floating-point parser may accept it. An age
  // of exactly 86400 s already counts as too old.
  const std::vector<std::string> cursors{
      "",
      "local:1700000000",
      "od1:abc:" + deltaLink(),
      "od1:1700000000",
      "od1:1700000000:",
      "od1:nan:" + deltaLink(),
      cursorAged(86400s),
      OneDriveConnector::makeCursor(service_.now, service_.graph.url("/delta/refused")),
      OneDriveConnector::makeCursor(service_.now, stranger.url("/delta?token=1")),
  };
  for (const auto& cursor : cursors) {
    // Taken anew for each cursor, so that a listing caused by an earlier one does not count.
    const auto before = fullListings();
    const auto batch = service_.connector().changes(cursor, {});
    EXPECT_TRUE(batch.isFullSnapshot) << cursor;
    EXPECT_EQ(fullListings(), before + 1) << cursor;
  }
  EXPECT_TRUE(stranger.requests().empty()) << "a link to another host never gets the token";

  // A cursor from the future counts as young.
  changesSinceLink({});
  // Its age is negative, which is below the limit, so the link is used.
  EXPECT_FALSE(service_.connector().changes(cursorAged(-3600s), {}).isFullSnapshot);
}

TEST_F(OneDriveListing, FoldersThatChangedThemselvesGiveAFullListing) {
  // Returns the number of full listings caused by one incremental call, 0 or 1. Photos below a
  // renamed or moved folder get new paths without being listed themselves, so such a change cannot
  // be reported from the delta alone.
  const auto listingAfter = [&](const std::vector<std::string>& items) {
    changesSinceLink(items);
    const auto before = fullListings();
    service_.connector("F").changes(cursorAged(60s), {});
    return fullListings() - before;
  };
  // A photo changed: its folders come along as its ancestors.
  EXPECT_EQ(
      listingAfter({photo("P3", "b.heic", "T"), folder("T", "Reise", "F"), folder("F", "Fotos", "R0"), rootItem("R0")}),
      0u);
  EXPECT_EQ(listingAfter({deleted("T", true), folder("F", "Fotos", "R0")}), 1u) << "deleted";
  EXPECT_EQ(listingAfter({folder("T", "Urlaub", "F"), folder("F", "Fotos", "R0"), rootItem("R0")}), 1u) << "renamed";
  EXPECT_EQ(listingAfter({folder("T", "Reise", "O"), folder("O", "Other", "R0"), rootItem("R0")}), 1u) << "moved out";
  EXPECT_EQ(listingAfter({folder("O", "Other", "F"), folder("F", "Fotos", "R0"), rootItem("R0")}), 1u) << "moved in";
  // The chosen folder itself may be renamed or moved: its photos keep their paths.
  EXPECT_EQ(listingAfter({folder("F", "Bilder", "R0"), rootItem("R0")}), 0u);
}

TEST_F(OneDriveListing, AFolderLoopIsOutside) {
  changesSinceLink({photo("P5", "x.jpg", "A")});
  // A and B name each other as parent, so the way up from P5 never reaches F or the root. The walk
  // must notice the repetition or it would not end.
  service_.answerJSON(OneDriveService::drive("/items/A"), folder("A", "A", "B"));
  service_.answerJSON(OneDriveService::drive("/items/B"), folder("B", "B", "A"));
  // A photo without a way up to the chosen folder is treated like one moved out of it.
  EXPECT_EQ(oneDriveSummary(service_.connector("F").changes(cursorAged(60s), {})), std::vector<std::string>{"-P5"});
  EXPECT_EQ(service_.graph.requests(OneDriveService::drive("/items/A")).size(), 1u);
}

TEST_F(OneDriveListing, APageWithoutLinksOrAStopEndsTheListing) {
  // Neither a next link nor a delta link: the listing cannot go on, and without a delta link there
  // is no cursor to return.
  service_.answerJSON("/delta/page2", page({}));
  try {
    service_.connector().changes(std::nullopt, {});
    ADD_FAILURE() << "no error";
  } catch (const ConnectorError& error) {
    EXPECT_EQ(error, ConnectorError::transport("OneDrive lieferte keinen deltaLink"));
  }

  std::stop_source stop;
  stop.request_stop();
  const auto requests = service_.graph.requests().size();
  EXPECT_THROW(service_.connector().changes(std::nullopt, stop.get_token()), CancellationError);
  // The stop is already requested when the call begins, so it must end before a first request is
  // sent.
  EXPECT_EQ(service_.graph.requests().size(), requests);

  // A next link that leads away from Graph ends a full listing.
  service_.answerJSON("/delta/page2", page({}, "nextLink", "https://elsewhere.example/delta"));
  // A bad stored link falls back to a full listing, but this is a full listing already, so the
  // error goes to the caller.
  EXPECT_THROW(service_.connector().changes(std::nullopt, {}), OneDriveError);
}

TEST(OneDriveItems, PhotosAndTheirFields) {
  const auto isPhoto = [](const std::string& json) {
    return OneDriveConnector::isPhoto(OneDriveConnector::Item::decode(JsonObject::parse(json)));
  };
  // A known extension in any case is enough, even with a general MIME type. Without an extension
  // the MIME type decides.
  EXPECT_TRUE(isPhoto(R"({"id":"1","name":"A.JPG","file":{"mimeType":"application/octet-stream"}})"));
  EXPECT_TRUE(isPhoto(R"({"id":"1","name":"scan","file":{"mimeType":"image/png"}})"));
  // SVG is left out even though its MIME type begins with "image/".
  EXPECT_FALSE(isPhoto(R"({"id":"1","name":"logo.svgz","file":{"mimeType":"image/svg+xml"}})"));
  EXPECT_FALSE(isPhoto(R"({"id":"1","name":"notes.txt","file":{"mimeType":"text/plain"}})"));
  // With neither a name nor a MIME type nothing marks the file as a photo.
  EXPECT_FALSE(isPhoto(R"({"id":"1","file":{}})"));

  OneDriveService service;
  const auto sut = service.connector();
  // Converts JSON the way a listing would, with "/Reise" as the path of the containing folder.
  const auto item = [&](const std::string& json) {
    return sut.item(OneDriveConnector::Item::decode(JsonObject::parse(json)), "/Reise");
  };
  const auto full = item(R"({"id":"P","name":"IMG_20240714_180533.jpg","cTag":"c1","eTag":"e1",
      "photo":{"takenDateTime":"2024-07-14T16:05:33Z"},"image":{"width":4000,"height":3000},
      "location":{"latitude":52.5,"longitude":13.4},"file":{"hashes":{"sha1Hash":"S","quickXorHash":"Q"}}})");
  // Where two sources exist, cTag is preferred to eTag as revision and the SHA-1 to the
  // quickXorHash as content hash.
  EXPECT_EQ(full, (RemoteItem{"P", "/Reise/IMG_20240714_180533.jpg", dateFromMilliseconds(1720973133000), 4000, 3000,
                              "c1", 52.5, 13.4, "S", std::nullopt}));

  // Without the camera's time the name's time (Berlin, +02:00) comes before the file dates.
  const auto named = item(R"({"id":"P","name":"IMG_20240714_180533.jpg","eTag":"e1",
      "fileSystemInfo":{"createdDateTime":"2020-01-01T00:00:00Z"},"file":{"hashes":{"quickXorHash":"Q"}}})");
  // 18:05:33 in the name is local time. Less two hours it is 16:05:33 UTC, the same moment as the
  // camera's time above.
  EXPECT_EQ(named.capturedAt, dateFromMilliseconds(1720973133000));
  EXPECT_EQ(named.revision, "e1");
  EXPECT_EQ(named.contentHash, "Q");
  const auto dated = item(R"({"id":"P","fileSystemInfo":{"createdDateTime":"2020-01-01T00:00:00Z"},
      "lastModifiedDateTime":"2021-01-01T00:00:00Z"})");
  // Without a name the id takes its place in the path.
  EXPECT_EQ(dated.path, "/Reise/P");
  // The creation date, 2020, is used before the modification date, 2021.
  EXPECT_EQ(dated.capturedAt, dateFromMilliseconds(1577836800000));
}

}  // namespace
}  // namespace pelvaro
