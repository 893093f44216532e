/*
 * Tests DropboxConnector against a mock server: how requests are built, how answers become errors,
 * and how paged listings become a ChangeBatch. Without a cursor, changes() starts at
 * "files/list_folder" and delivers a full snapshot; with one it goes straight to
 * "files/list_folder/continue" and delivers only what changed. Either way it reads on until a page
 * says that there is no more, and a rejected cursor sends it back to a full listing. The small
 * builders at the top make the JSON that Dropbox would send, and describe() shortens a batch to
 * texts that are easy to compare. Long polling and cancellation are checked at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "BlockingQueue.h"
#include "Connectors/ConnectorError.h"
#include "Connectors/DropboxConnector.h"
#include "Connectors/ServiceErrors.h"
#include "MockDropbox.h"
#include "MockHttpServer.h"
#include "Platform/Cancellation.h"

namespace pelvaro {
namespace {

using namespace std::chrono;
using testing::errorOf;
using testing::mockConnector;
using testing::MockHttpServer;
using testing::MockResponse;
using Json = nlohmann::json;

// Builds a complete file entry whose revision and hash are derived from the id, so that a test can
// recognise them in the result. Fields in "extra" replace the defaults, as in the test that sets
// "client_modified" to "gestern".
Json file(const std::string& id, const std::string& path, Json extra = Json::object()) {
  Json entry{{".tag", "file"},
             {"id", id},
             {"name", path.substr(path.rfind('/') + 1)},
             {"path_display", path},
             {"rev", "rev-" + id},
             {"content_hash", "hash-" + id},
             {"client_modified", "2023-01-02T03:04:05Z"}};
  entry.update(extra);
  return entry;
}

// Expected wherever a 200 answer lacks a needed field or has one of the wrong type.
const ConnectorError kUnreadable = ConnectorError::transport("Dropbox hat eine unlesbare Antwort gesendet.");

Json dropboxDeleted(const std::string& path) { return {{".tag", "deleted"}, {"path_display", path}}; }

MockResponse dropboxPage(Json entries, const std::string& cursor, bool hasMore) {
  return MockResponse::json(200, Json{{"entries", entries}, {"cursor", cursor}, {"has_more", hasMore}}.dump());
}

// Answers "files/list_folder/continue" by the cursor sent.
void continuePages(MockHttpServer& server, std::map<std::string, MockResponse> pages) {
  // The handler keeps its own copy of the pages because it is called long after this function has
  // returned. A cursor without a page is answered like one that Dropbox no longer accepts, which
  // the tests use to force a reset.
  server.route("POST", "/2/files/list_folder/continue", [pages](const testing::RecordedRequest& request) {
    const auto found = pages.find(Json::parse(request.body).at("cursor").get<std::string>());
    return found == pages.end() ? MockResponse::json(409, R"({"error_summary":"reset/.."})") : found->second;
  });
}

// Writes "+" and the id for a new or changed photo and "-" and the path for a deletion, in the
// order of the batch. A change that is not an upsert has to carry a deleted id, since that is read
// without a check.
std::vector<std::string> describe(const ChangeBatch& batch) {
  std::vector<std::string> texts;
  for (const auto& change : batch.changes)
    texts.push_back(change.upsertedItem() ? "+" + change.upsertedItem()->remoteID : "-" + *change.deletedID());
  return texts;
}

TEST(DropboxRequests, NormalisedPaths) {
  // Spaces and tabs around the path and slashes at its end are removed, and a leading slash is
  // added: " \tFotos/Urlaub// " becomes "/Fotos/Urlaub". The root is the empty string, as Dropbox
  // expects it, and not "/". A line break stays, since it can be part of a name.
  const std::pair<std::string, std::string> cases[] = {
      {" \tFotos/Urlaub// ", "/Fotos/Urlaub"},
      {"/", ""},
      {"", ""},
      {"/Fotos", "/Fotos"},
      {"Fotos\n", "/Fotos\n"},
      {"  ", ""},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(DropboxConnector::normalizedPath(given), expected) << given;
}

TEST(DropboxRequests, ApiArgumentIsSortedAsciiJson) {
  EXPECT_EQ(DropboxConnector::apiArgument({{"path", "/a"}, {"mode", "m"}}), R"({"mode":"m","path":"/a"})");
  // Dropbox takes this argument in an HTTP header, so everything outside ASCII is escaped. The
  // emoji U+1F600 lies beyond 16 bits and becomes the surrogate pair d83d and de00.
  const auto text = DropboxConnector::apiArgument({{"path", "/Übersicht 😀"}});
  EXPECT_EQ(text, R"({"path":"/\u00dcbersicht \ud83d\ude00"})");
  // Where char is signed, a byte above 127 would be negative and pass the comparison, hence the
  // cast.
  for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 128);
}

TEST(DropboxRequests, StatusMapping) {
  // Builds a response without a body, so only the status and the Retry-After header decide the
  // outcome.
  const auto check = [](int status, std::optional<std::string> retryAfter = {}) {
    HttpResponse response{.status = status};
    if (retryAfter) response.headers.set("Retry-After", *retryAfter);
    DropboxConnector::checkResponse(response);
  };
  for (const int status : {200, 204, 299}) EXPECT_NO_THROW(check(status));
  // Only a plain, finite number of seconds that isn't negative is taken as a waiting time. "inf"
  // and "nan" need refusing on purpose, because they are valid texts for a floating-point number.
  // In all refused cases the error is still a rate limit, but without a time.
  const std::pair<std::optional<std::string>, std::optional<double>> waits[] = {
      {"7", 7.0},
      {"1.5", 1.5},
      {std::nullopt, std::nullopt},
      {" 7", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& [header, seconds] : waits) {
    EXPECT_EQ(errorOf<ConnectorError>([&] { check(429, header); }), ConnectorError::rateLimited(seconds))
        << header.value_or("(none)");
  }
  // A server error is an outage, not a rate limit.
  for (const int status : {500, 502, 503, 504})
    EXPECT_EQ(errorOf<ConnectorError>([&] { check(status, "2"); }),
              ConnectorError::transport("Dropbox antwortet gerade nicht."))
        << status;
  EXPECT_EQ(errorOf<ConnectorError>([&] { check(401); }), ConnectorError::notAuthorized());
  // A status with no meaning of its own is named in the message.
  EXPECT_EQ(errorOf<ConnectorError>([&] { check(300); }), ConnectorError::transport("Dropbox antwortet mit HTTP 300"));
  EXPECT_EQ(errorOf<DropboxError>([&] { check(409); }), DropboxError::api(""));
  // The two have to differ, or the checks for a lost root folder further down would prove nothing.
  EXPECT_FALSE(DropboxError::api("") == DropboxError::rootMoved());
}

TEST(DropboxRequests, EnvelopesAndErrors) {
  MockHttpServer server;
  const auto connector = mockConnector(server);

  // A 401 drops the token and the request goes once more with a fresh one.
  std::vector<std::string> tokensSeen;
  server.route("POST", "/2/users/get_current_account", [&](const testing::RecordedRequest& request) {
    tokensSeen.push_back(request.header("Authorization").value_or(""));
    // The first token is refused and the second accepted, so exactly two requests with different
    // tokens are expected.
    if (tokensSeen.size() == 1) return MockResponse::json(401, R"({"error_summary":"expired_access_token/"})");
    return MockResponse::json(200, R"({"name":{"display_name":"Anna Beispiel"},"email":"a@example.com"})");
  });
  EXPECT_EQ(connector.accountName({}), "Anna Beispiel");
  EXPECT_EQ(tokensSeen, (std::vector<std::string>{"Bearer token-1", "Bearer token-2"}));
  const auto sent = server.requests("/2/users/get_current_account").back();
  // This call takes no argument, so it is sent without a body and without a content type.
  EXPECT_TRUE(sent.body.empty());
  EXPECT_FALSE(sent.header("Content-Type"));

  // Now every token is refused. The single retry fails as well, and the caller gets notAuthorized
  // instead of an endless loop.
  server.route("POST", "/2/users/get_current_account", MockResponse::json(401, "{}"));
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector.accountName({}); }), ConnectorError::notAuthorized());
  server.route("POST", "/2/users/get_current_account", MockResponse::json(200, R"({"email":"a@example.com"})"));
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector.accountName({}); }), kUnreadable);

  // A 409 is reported with its "error_summary" when there is one. A body that isn't JSON or lacks
  // the field gives an empty summary and must not hide the refusal behind a parsing error.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"error_summary":"too_many_files/..","error":{}})", "too_many_files/.."},
      {"<html>kaputt</html>", ""},
      {R"({"error":{}})", ""},
  };
  for (const auto& [body, summary] : refusals) {
    server.route("POST", "/2/files/list_folder", MockResponse::json(409, body));
    EXPECT_EQ(errorOf<DropboxError>([&] { connector.changes(std::nullopt, {}); }), DropboxError::api(summary));
  }
  // Without a cursor a later listing would have nowhere to start from, so the page is refused even
  // though its list of entries is valid.
  server.route("POST", "/2/files/list_folder", MockResponse::json(200, R"({"entries":[],"has_more":false})"));
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector.changes(std::nullopt, {}); }), kUnreadable);
  server.route("POST", "/2/files/list_folder",
               MockResponse::json(200, R"({"entries":[],"cursor":"c","has_more":"false"})"));
  // The text "false" is not accepted for a boolean, so a wrong type can't silently end or prolong
  // a listing.
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector.changes(std::nullopt, {}); }), kUnreadable);
  server.route("POST", "/2/files/list_folder", {429, {{"Retry-After", "12"}}, ""});
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector.changes(std::nullopt, {}); }), ConnectorError::rateLimited(12.0));
}

TEST(DropboxListing, AFullListingReadsEveryPage) {
  MockHttpServer server;
  // The folder is given without a leading slash and with one at its end; the first request below
  // shows it normalised to "/Fotos".
  const auto connector = mockConnector(server, "Fotos/");
  server.route(
      "POST", "/2/files/list_folder",
      dropboxPage(
          Json::array({file("id:1", "/Fotos/IMG_20240714_180533.JPG"),
                       {{".tag", "folder"}, {"id", "id:f"}, {"name", "Reise"}, {"path_display", "/Fotos/Reise"}},
                       file("id:2", "/Fotos/Reise/strand.heic"),
                       file("id:3", "/Fotos/film.mov"),
                       file("id:4", "/Fotos/scan.pdf"),
                       file("id:5", "/Fotos/roh.dng"),
                       file("id:6", "/Fotos/README"),
                       {{".tag", "file"}, {"name", "ohne-id.jpg"}, {"path_display", "/Fotos/ohne-id.jpg"}}}),
          "c1", true));
  // The last page is empty, yet its cursor "c3" is the one to keep, since the next listing has to
  // start after everything read so far.
  continuePages(server, {{"c1", dropboxPage(Json::array({file("id:7", "/Fotos/b.webp")}), "c2", true)},
                         {"c2", dropboxPage(Json::array(), "c3", false)}});
  const ChangeBatch batch = connector.changes(std::nullopt, {});
  // Of the eight entries on the first page only two remain. The folder, the film, the PDF, the raw
  // file, the file without an extension and the entry without an id are left out, while the
  // upper-case "JPG" counts as a photo.
  EXPECT_EQ(describe(batch), (std::vector<std::string>{"+id:1", "+id:2", "+id:7"}));
  EXPECT_TRUE(batch.isFullSnapshot);
  EXPECT_FALSE(batch.hasMore);
  EXPECT_EQ(batch.cursor, "c3");

  // The name says 18:05:33, which is 16:05:33 UTC in Berlin's summer time. It wins over
  // "client_modified", which is set to a day in 2023 in the same entry.
  const RemoteItem& named = *batch.changes[0].upsertedItem();
  EXPECT_EQ(named.capturedAt, sys_days{2024y / July / 14} + 16h + 5min + 33s) << "the name's date, in Berlin";
  EXPECT_EQ(named.path, "/Fotos/IMG_20240714_180533.JPG");
  EXPECT_EQ(named.revision, "rev-id:1");
  EXPECT_EQ(named.contentHash, "hash-id:1");
  EXPECT_FALSE(named.pixelWidth);
  // "strand.heic" has no date in its name, so "client_modified" is used, which is already in UTC.
  EXPECT_EQ(batch.changes[1].upsertedItem()->capturedAt, sys_days{2023y / January / 2} + 3h + 4min + 5s);

  const auto first = Json::parse(server.requests("/2/files/list_folder").at(0).body);
  // Deleted entries are not asked for, as a full snapshot lists what exists now.
  EXPECT_EQ(first, (Json{{"path", "/Fotos"}, {"recursive", true}, {"include_deleted", false}, {"limit", 2000}}));
  EXPECT_EQ(server.requests("/2/files/list_folder").at(0).header("Content-Type"), "application/json");

  // The name "x.jpg" has no date to offer either, so an unreadable "client_modified" fails the
  // whole listing instead of dropping the photo or inventing a date.
  server.route("POST", "/2/files/list_folder",
               dropboxPage(Json::array({file("id:1", "/x.jpg", {{"client_modified", "gestern"}})}), "c", false));
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector.changes(std::nullopt, {}); }), kUnreadable);
  // When the chosen folder itself isn't found, the general API error is turned into rootMoved,
  // which callers can tell apart.
  server.route("POST", "/2/files/list_folder", MockResponse::json(409, R"({"error_summary":"path/not_found/.."})"));
  EXPECT_EQ(errorOf<DropboxError>([&] { connector.changes(std::nullopt, {}); }), DropboxError::rootMoved());
}

TEST(DropboxListing, AStopBetweenPagesEndsTheListing) {
  MockHttpServer server;
  const auto connector = mockConnector(server);
  std::stop_source stop;
  // The stop is requested while the first page is being answered, and that page says that more
  // follow. The listing must throw instead of returning the photo it already has, as half a
  // snapshot would look like a complete one.
  server.route("POST", "/2/files/list_folder", [&](const testing::RecordedRequest&) {
    stop.request_stop();
    return dropboxPage(Json::array({file("id:1", "/a.jpg")}), "c1", true);
  });
  EXPECT_THROW(connector.changes(std::nullopt, stop.get_token()), CancellationError);
  EXPECT_TRUE(server.requests("/2/files/list_folder/continue").empty());
  // With a token that is already stopped, not even the first request goes out.
  EXPECT_THROW(connector.changes("c1", stop.get_token()), CancellationError);
  EXPECT_TRUE(server.requests("/2/files/list_folder/continue").empty());
}

TEST(DropboxListing, IncrementalPagesWithDeletions) {
  MockHttpServer server;
  const auto connector = mockConnector(server, "/Fotos");
  // A deletion is known by its displayed path, or by the lower-cased one if that is missing; an
  // entry with neither is skipped. Dropbox doesn't say whether a deleted entry was a file or a
  // folder, so "/Fotos/Ordner" is passed on like any photo.
  continuePages(server, {{"c0", dropboxPage(Json::array({dropboxDeleted("/Fotos/Alt.jpg"),
                                                         {{".tag", "deleted"}, {"path_lower", "/fotos/weg.jpg"}},
                                                         {{".tag", "deleted"}},
                                                         dropboxDeleted("/Fotos/Ordner")}),
                                            "c1", true)},
                         {"c1", dropboxPage(Json::array({file("id:9", "/Fotos/neu.png")}), "c2", false)}});
  const ChangeBatch batch = connector.changes("c0", {});
  EXPECT_EQ(describe(batch),
            (std::vector<std::string>{"-/Fotos/Alt.jpg", "-/fotos/weg.jpg", "-/Fotos/Ordner", "+id:9"}));
  EXPECT_FALSE(batch.isFullSnapshot);
  EXPECT_FALSE(batch.hasMore);
  EXPECT_EQ(batch.cursor, "c2");
  // A given cursor continues the earlier listing, so no new one is started.
  EXPECT_TRUE(server.requests("/2/files/list_folder").empty());
}

// A file deleted and added again at the same path within one listing (a
// re-upload, a case-only renaming) keeps its deletion, in order: only the index
// knows whether the new file is the photo that was there.
TEST(DropboxListing, APathDeletedAndAddedAgainKeepsBothInOrder) {
  MockHttpServer server;
  const auto connector = mockConnector(server, "/Fotos");
  // The second pair runs the other way round: "id:x" is added and then deleted. Collecting
  // additions and deletions separately would make both pairs look alike, although the photo
  // remains in one and is gone in the other.
  continuePages(
      server, {{"c0", dropboxPage(Json::array({dropboxDeleted("/Fotos/urlaub.jpg"), file("id:new", "/Fotos/Urlaub.JPG"),
                                               file("id:x", "/Fotos/x.jpg"), dropboxDeleted("/Fotos/x.jpg")}),
                                  "c1", false)}});
  EXPECT_EQ(describe(connector.changes("c0", {})),
            (std::vector<std::string>{"-/Fotos/urlaub.jpg", "+id:new", "+id:x", "-/Fotos/x.jpg"}));
}

TEST(DropboxListing, TheChosenFolderGoneAndCursorsReset) {
  MockHttpServer server;
  // The cursor "full" marks a result that came from a fresh listing.
  server.route("POST", "/2/files/list_folder", dropboxPage(Json::array({file("id:1", "/Fotos/a.jpg")}), "full", false));

  // Deleted in a page, found by its lower-cased path also when stored with capitals.
  continuePages(
      server,
      {{"c0", dropboxPage(Json::array({{{".tag", "deleted"}, {"path_lower", "/fotos/urlaub"}}}), "c1", false)}});
  // The root "/Fotos/Urlaub" and the deleted "/fotos/urlaub" differ only in case. Dropbox ignores
  // case in paths, so they are the same folder.
  EXPECT_EQ(errorOf<DropboxError>([&] { mockConnector(server, "/Fotos/Urlaub").changes("c0", {}); }),
            DropboxError::rootMoved());
  // The same page is an ordinary deletion here, because the path deleted is not the root of this
  // connector.
  const ChangeBatch whole = mockConnector(server, "").changes("c0", {});
  EXPECT_EQ(whole.changes.size(), 1u) << "the whole Dropbox has no root to lose";

  // A cursor the service no longer accepts, on the second page: a new full snapshot.
  continuePages(server, {{"c0", dropboxPage(Json::array({file("id:2", "/Fotos/b.jpg")}), "c1", true)}});
  const ChangeBatch reset = mockConnector(server, "/Fotos").changes("c0", {});
  // "id:2" was read from the first page before the cursor "c1" was refused, and it must not
  // survive into the new snapshot.
  EXPECT_EQ(describe(reset), std::vector<std::string>{"+id:1"});
  EXPECT_TRUE(reset.isFullSnapshot);
  EXPECT_EQ(reset.cursor, "full");

  // A lost folder can also show up as an error on the way instead of as a deleted entry, and has
  // to be reported in the same way.
  server.route("POST", "/2/files/list_folder/continue",
               MockResponse::json(409, R"({"error_summary":"path/not_found/..."})"));
  EXPECT_EQ(errorOf<DropboxError>([&] { mockConnector(server, "/Fotos").changes("c0", {}); }),
            DropboxError::rootMoved());
  // Only "reset" and "path/not_found" are treated specially here; another summary reaches the
  // caller unchanged and doesn't start a new listing.
  server.route("POST", "/2/files/list_folder/continue", MockResponse::json(409, R"({"error_summary":"other/"})"));
  EXPECT_EQ(errorOf<DropboxError>([&] { mockConnector(server, "/Fotos").changes("c0", {}); }),
            DropboxError::api("other/"));
}

TEST(DropboxListing, LongPoll) {
  MockHttpServer server;
  const auto connector = mockConnector(server, "/Fotos");
  server.route("POST", "/2/files/list_folder/longpoll", MockResponse::json(200, R"({"changes":true,"backoff":30})"));
  const auto changed = connector.longpoll("cur+1", {});
  EXPECT_TRUE(changed.changes);
  EXPECT_EQ(changed.backoff, 30.0);
  const auto sent = server.requests("/2/files/list_folder/longpoll").at(0);
  // Dropbox identifies a long poll by its cursor alone, so the access token is not sent along.
  EXPECT_FALSE(sent.header("Authorization"));
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(sent.body), (Json{{"cursor", "cur+1"}, {"timeout", 480}}));

  server.route("POST", "/2/files/list_folder/longpoll", MockResponse::json(200, R"({"changes":false})"));
  const auto quiet = connector.longpoll("c", {});
  EXPECT_FALSE(quiet.changes);
  // A missing "backoff" stays empty and is not turned into zero.
  EXPECT_EQ(quiet.backoff, std::nullopt);

  // Unlike changes(), a long poll has no listing to start again, so the reset goes to the caller
  // as an error.
  server.route("POST", "/2/files/list_folder/longpoll", MockResponse::json(409, R"({"error_summary":"reset/"})"));
  EXPECT_EQ(errorOf<DropboxError>([&] { connector.longpoll("c", {}); }), DropboxError::api("reset/"));
  server.route("POST", "/2/files/list_folder/longpoll", {429, {{"Retry-After", "60"}}, ""});
  EXPECT_EQ(errorOf<ConnectorError>([&] { connector.longpoll("c", {}); }), ConnectorError::rateLimited(60.0));

  // A poll that waits at the service ends at once when stopped.
  auto silent = MockResponse::json(200, R"({"changes":false})");
  // Makes the server hold the answer back, so that only the stop can end the call.
  silent.stall = true;
  // The server may call its handler after the locals below it are gone: the
  // handler owns what it uses.
  const auto arrived = std::make_shared<testing::BlockingQueue<bool>>();
  server.route("POST", "/2/files/list_folder/longpoll", [silent, arrived](const testing::RecordedRequest&) {
    // Reports that the request has reached the server. The stopper waits for this, so the stop
    // hits a poll under way and not one that hasn't been sent yet.
    arrived->push(true);
    return silent;
  });
  std::stop_source stop;
  std::jthread stopper([&] {
    if (arrived->pop()) stop.request_stop();
  });
  const auto started = steady_clock::now();
  EXPECT_THROW(connector.longpoll("c", stop.get_token()), CancellationError);
  // The limit is generous for a slow machine but far below the 480 s that the poll asks for.
  EXPECT_LT(steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace pelvaro
