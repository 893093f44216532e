/*
 * Takes folders on disk through their life as a source: added, read again at timed checks, lost
 * and found, and removed. Time moves only when a test advances scheduler_, and the check comes
 * every 300 s. A folder is known by the record stored in its row, not by its path alone, which is
 * how a replaced or unmounted folder is told from the one that was added. Adding and removing
 * finish in the background, so the tests wait with awaitFolders, finishSyncs or runUntil before
 * reading results, and call settle() before they look at timeline and sidebar.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Connectors/LocalFolderConnector.h"
#include "ModelFixture.h"
#include "Platform/Base64.h"
#include "Platform/FolderBookmark.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;

class LocalFoldersTests : public testing::ModelTest {};

TEST_F(LocalFoldersTests, AddingAFolderSyncsItAndTheCheckFindsANewFile) {
  addPhoto(photos_, "a.jpg");
  addPhoto(photos_, "b.jpg");
  auto library = makeLibrary();
  startLibrary(*library);
  // The detour over sub/.. and the empty last part, which adds a trailing slash, must both be gone
  // from what is stored: the path in the list and in the row is plain photos_.
  library->localFolders().addLocalFolder(photos_ / "sub" / ".." / "");
  EXPECT_TRUE(library->localFolders().folders().empty()) << "listed once its row is stored";

  awaitFolders(*library, 1);
  const auto folder = library->localFolders().folders()[0];
  EXPECT_EQ(folder.name, "Urlaub");
  EXPECT_EQ(folder.path, photos_.string());
  EXPECT_FALSE(folder.missing);
  EXPECT_FALSE(folder.isNetwork);
  EXPECT_TRUE(library->syncs().isSyncing(folder.id));
  const auto row = testing::permitted(library->index())->source(folder.id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->rootPath, photos_.string());
  // The row keeps the folder's bookmark as Base64 text in rootFolderID. Decoding it back to the
  // path shows that the stored text can be read again, as the next start needs it.
  const auto bookmark = base64::decode(row->rootFolderID.value_or(""));
  ASSERT_TRUE(bookmark.has_value());
  EXPECT_EQ(FolderBookmark::fromData(*bookmark)->path(), photos_);

  finishSyncs(*library);
  EXPECT_FALSE(library->syncs().isSyncing(folder.id));
  EXPECT_EQ(photosOf(*library, folder.id), 2);
  EXPECT_EQ(testing::permitted(library->index())->pendingCount(folder.id), 0) << "thumbnails were fetched";
  EXPECT_EQ(library->syncs().progressBySource().at(folder.id).phase, SyncEngine::Phase::idle);
  ASSERT_NE(library->connector(folder.id), nullptr);
  EXPECT_EQ(library->connector(folder.id)->kind(), SourceKind::localFolder);
  EXPECT_EQ(library->connector(folder.id + 1), nullptr);

  addPhoto(photos_, "c.jpg");
  // 299 s and then 1 s pin the check to exactly 300 s: at 299 the new file goes unnoticed, at 300
  // a sync is running.
  scheduler_.advance(299s);
  EXPECT_EQ(library->syncs().runningSyncCount(), 0u) << "not read before the check";
  scheduler_.advance(1s);
  EXPECT_EQ(library->syncs().runningSyncCount(), 1u);
  finishSyncs(*library);
  EXPECT_EQ(photosOf(*library, folder.id), 3);
  settle();
  EXPECT_EQ(library->timeline().photoCount(), 3);
  ASSERT_EQ(library->sidebar().sourceSummaries().size(), 1u);
  EXPECT_EQ(library->sidebar().sourceSummaries()[0].count, 3);
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(LocalFoldersTests, AFolderRenamedAwayIsUnreachableAndComesBack) {
  auto library = startWithTwoPhotos();
  const auto id = library->localFolders().folders()[0].id;

  const auto away = dir_ / "Ausgehängt";
  // A rename on the same volume keeps the folder's device and inode. When it is renamed back
  // further down, it is therefore the very folder that was recorded, and not a new one at the old
  // path.
  std::filesystem::rename(photos_, away);
  scheduler_.advance(300s);
  EXPECT_TRUE(library->localFolders().folders()[0].missing);
  EXPECT_EQ(library->syncs().runningSyncCount(), 0u) << "a folder that is not there is not synced";
  settle();
  EXPECT_EQ(library->timeline().photoCount(), 2) << "its photos stay listed";
  EXPECT_EQ(photosOf(*library, id), 2);
  EXPECT_FALSE(library->alert().has_value());

  std::filesystem::rename(away, photos_);
  // A refresh by hand finds the folder without waiting for the next timed check. The missing flag
  // is cleared at once, before the sync it starts has ended, and must still be clear after it.
  library->refreshAllSources();
  EXPECT_FALSE(library->localFolders().folders()[0].missing);
  finishSyncs(*library);
  EXPECT_EQ(photosOf(*library, id), 2);
  EXPECT_FALSE(library->localFolders().folders()[0].missing);
  EXPECT_FALSE(library->alert().has_value());
}

// The folder's own connector, whose listings could not read "lost+found".
class UnreadSubfolderConnector final : public SourceConnector {
 public:
  explicit UnreadSubfolderConnector(const std::filesystem::path& folder) : folder_(folder) {}
  SourceKind kind() const override { return SourceKind::localFolder; }
  ChangeBatch changes(const std::optional<std::string>& cursor, std::stop_token stop) const override {
    // The batch comes from the real connector, so the photos of the folder are listed as usual and
    // only the unread subfolder is made up. The test can then expect both photos to stay while the
    // alert is raised.
    auto batch = folder_.changes(cursor, std::move(stop));
    batch.unreadFolders = {"lost+found"};
    return batch;
  }
  std::vector<std::uint8_t> thumbnail(const std::string& remoteID, ThumbnailSize size,
                                      std::stop_token stop) const override {
    return folder_.thumbnail(remoteID, size, std::move(stop));
  }
  std::filesystem::path original(const std::string& remoteID, std::stop_token stop) const override {
    return folder_.original(remoteID, std::move(stop));
  }
  bool providesDetails() const override { return false; }

 private:
  LocalFolderConnector folder_;
};

// Subfolders a sync could not read are told once, not at every check, again
// when others cannot be read; a sync that reads everything forgets them, and
// the folder stays reachable throughout.
TEST_F(LocalFoldersTests, SubfoldersThatCannotBeReadAreToldOnce) {
  auto library = startWithTwoPhotos();
  const auto id = library->localFolders().folders()[0].id;
  const std::string title = "Der Ordner „Urlaub“ ließ sich nicht lesen";
  // The title handed over is the one for a sync that fails outright. The alert must not use it,
  // because an unread subfolder counts as a partial success.
  library->syncs().runSync(id, std::make_shared<UnreadSubfolderConnector>(photos_), title);
  finishSyncs(*library);
  ASSERT_TRUE(library->alert());
  // The photos that could be read are in: not the title of a folder that failed.
  EXPECT_EQ(library->alert()->title, "Der Ordner „Urlaub“ ließ sich nicht ganz lesen");
  EXPECT_EQ(library->alert()->message,
            "Pelvaro kann den Unterordner „lost+found“ nicht lesen und hat ihn übersprungen. Alle anderen Fotos sind "
            "eingelesen; was Pelvaro aus diesem Unterordner schon kennt, bleibt, bis er wieder lesbar ist.");
  EXPECT_EQ(photosOf(*library, id), 2);
  EXPECT_FALSE(library->localFolders().folders()[0].missing);

  // Reports the end of a sync straight to syncEnded, without running one, and gives the unread
  // folders as its error. The alert is cleared first, so the dash means that this very end told
  // nothing.
  auto endWithUnread = [&](std::vector<std::string> folders) {
    library->setAlert(std::nullopt);
    library->localFolders().syncEnded(id, SourceKind::localFolder, title,
                                      std::make_exception_ptr(UnreadFoldersNotice(std::move(folders))));
    return library->alert() ? library->alert()->message : std::string("—");
  };
  // The same subfolder was already told after the real sync above, so this stays silent. With
  // „Privat“ added the set is another one, and the next call must speak again.
  EXPECT_EQ(endWithUnread({"lost+found"}), "—");
  EXPECT_EQ(endWithUnread({"lost+found", "Privat"}),
            "Pelvaro kann 2 Unterordner nicht lesen, darunter „lost+found“, und hat sie übersprungen. Alle anderen "
            "Fotos sind eingelesen; was Pelvaro aus diesen Unterordnern schon kennt, bleibt, bis sie wieder lesbar "
            "sind.");
  EXPECT_FALSE(library->localFolders().folders()[0].missing);
  library->localFolders().syncEnded(id, SourceKind::localFolder, title, nullptr);
  const std::string rest =
      ", und versucht es beim nächsten Einlesen erneut. Alle lesbaren Fotos sind eingelesen; was Pelvaro aus dem "
      "Rest schon kennt, bleibt, bis er wieder lesbar ist.";
  EXPECT_EQ(endWithUnread({""}), "Pelvaro konnte nicht den ganzen Ordner lesen" + rest);
  // The folder itself counts apart from its subfolders.
  EXPECT_EQ(endWithUnread({"", "Privat"}),
            "Pelvaro konnte nicht den ganzen Ordner lesen, auch nicht den Unterordner „Privat“" + rest);
  // The subfolder named is the first in the order given: „Privat“ here, while {"lost+found",
  // "Privat"} named „lost+found“. The number 2 counts subfolders only, though the list has three
  // entries.
  EXPECT_EQ(endWithUnread({"Privat", "", "lost+found"}),
            "Pelvaro konnte nicht den ganzen Ordner lesen, auch nicht 2 Unterordner, darunter „Privat“" + rest);
}

TEST_F(LocalFoldersTests, ANetworkFolderIsReadEveryHalfHourALocalOneAtEveryCheck) {
  const auto share = dir_ / "Freigabe";
  std::filesystem::create_directory(share);
  auto env = environment();
  // Only the share is reported as a network volume; photos_ stays local. Both lie in the same test
  // directory, so this hook alone makes the difference between them.
  env.isNetworkVolume = [share](const std::filesystem::path& folder) { return folder == share; };
  Library library(std::move(env));
  startLibrary(library);
  // The order of adding fixes the places used below: the share is folders()[0], the local folder
  // is folders()[1].
  library.localFolders().addLocalFolder(share);
  library.localFolders().addLocalFolder(photos_);
  awaitFolders(library, 2);
  EXPECT_TRUE(library.localFolders().folders()[0].isNetwork);
  EXPECT_FALSE(library.localFolders().folders()[1].isNetwork);
  finishSyncs(library);

  // Five checks of 300 s make 25 minutes, during which only the local folder is read. The sixth,
  // after the loop, reaches 6 × 300 s = 1800 s, the half hour after which the share is due as
  // well.
  for (int check = 1; check <= 5; ++check) {
    scheduler_.advance(300s);
    EXPECT_FALSE(library.syncs().isSyncing(library.localFolders().folders()[0].id)) << "check " << check;
    EXPECT_TRUE(library.syncs().isSyncing(library.localFolders().folders()[1].id)) << "check " << check;
    // The syncs of this round must end here, or isSyncing would still be true in the next round
    // and prove nothing about that check.
    finishSyncs(library);
  }
  scheduler_.advance(300s);
  EXPECT_TRUE(library.syncs().isSyncing(library.localFolders().folders()[0].id)) << "30 minutes after its last read";
  finishSyncs(library);
}

TEST_F(LocalFoldersTests, AddingThroughTheChooserTwiceAndFailingToAdd) {
  const auto second = dir_ / "Familie";
  std::filesystem::create_directory(second);
  auto library = makeLibrary();
  startLibrary(*library);
  settle();
  // Counted only after settle(), so that timers the views set during the start are not part of the
  // number compared later.
  const auto timers = scheduler_.pendingCount();

  // The third answer is the first folder again, spelled with a trailing slash. It must be
  // recognised as the same one and give no second row.
  chooser_.answer = {photos_, second, photos_ / ""};
  library->localFolders().addLocalFolders();
  ASSERT_EQ(chooser_.asked.size(), 1u);
  EXPECT_EQ(chooser_.asked[0].first, "Hinzufügen");
  EXPECT_EQ(chooser_.asked[0].second,
            "Wähle Ordner mit Fotos. Pelvaro liest sie samt Unterordnern und verändert darin nichts.");
  awaitFolders(*library, 2);
  EXPECT_EQ(library->localFolders().folders().size(), 2u) << "the same folder twice is one source";
  EXPECT_EQ(testing::permitted(library->index())->sources().size(), 2u);
  // The views' pauses after the new rows pass; the check loop's timer stays.
  finishSyncs(*library);
  settle();
  // Two folders were added, yet only one timer is left over: the checks share a single loop,
  // whatever the number of folders.
  EXPECT_EQ(scheduler_.pendingCount(), timers + 1) << "one check loop for all folders";

  // An empty answer from the chooser must add nothing. The alert awaited next names the folder
  // that does not exist, so it comes from the second call and not from this one.
  chooser_.answer.clear();
  library->localFolders().addLocalFolders();
  library->localFolders().addLocalFolder(dir_ / "gibt-es-nicht");
  ASSERT_TRUE(executor_.runUntil([&] { return library->alert().has_value(); }));
  EXPECT_EQ(library->alert()->title, "Der Ordner ließ sich nicht einbinden");
  EXPECT_NE(library->alert()->message.find("gibt-es-nicht"), std::string::npos);
  EXPECT_EQ(library->localFolders().folders().size(), 2u);
  EXPECT_EQ(testing::permitted(library->index())->sources().size(), 2u);
}

// The empty mount folder of an unmounted share must not be listed: that would
// delete every photo of the source, and its record must not be renewed to it.
TEST_F(LocalFoldersTests, TheMountFolderOfAnUnmountedShareIsMissingAndKeepsItsPhotos) {
  std::int64_t id = 0;
  std::optional<std::string> record;
  {
    auto first = startWithTwoPhotos();
    id = first->localFolders().folders()[0].id;
    // As stored for a folder on a volume of its own (another device than now).
    struct stat info {};
    ASSERT_EQ(::stat(photos_.c_str(), &info), 0);
    // The record is four lines of text: a header, the device, the inode and the path. Only the
    // device is off by one, for instance 41 where the folder now has 40, while inode and path
    // agree. That is enough for the next start to treat the folder as not the recorded one.
    const std::string firstForm = "pelvaro-folder-bookmark 1\n" + std::to_string(info.st_dev + 1) + "\n" +
                                  std::to_string(info.st_ino) + "\n" + photos_.string();
    record = base64::encode(std::vector<std::uint8_t>(firstForm.begin(), firstForm.end()));
    // Written straight into the row while the first Library still runs. The record takes effect in
    // the second Library, which reads it from the index when it starts.
    testing::permitted(first->index())->setSourceRoot(id, photos_.string(), *record);
  }
  // With its files gone the folder is there but empty, like the mount folder of a share. A sync
  // would list nothing and so drop both photos; that they are still counted at the end shows that
  // none ran.
  std::filesystem::remove(photos_ / "a.jpg");
  std::filesystem::remove(photos_ / "b.jpg");

  auto library = makeLibrary();
  startLibrary(*library);
  awaitFolders(*library, 1);
  EXPECT_TRUE(library->localFolders().folders()[0].missing);
  EXPECT_EQ(library->syncs().runningSyncCount(), 0u);
  // The record must stay word for word. Renewed to the empty folder, it would match at the next
  // check, and the folder would then be read as if its photos had been deleted.
  EXPECT_EQ(testing::permitted(library->index())->source(id)->rootFolderID, record);
  scheduler_.advance(300s);
  EXPECT_EQ(library->syncs().runningSyncCount(), 0u) << "the check finds it missing again";
  EXPECT_EQ(photosOf(*library, id), 2);
}

TEST_F(LocalFoldersTests, AShareUnmountedWhileRunningIsMissingAtTheNextCheckNotListedEmpty) {
  const std::vector<MountEntry> unmounted{{"/", "ext4"}};
  auto mounts = unmounted;
  // The entry gives photos_ as the place of a mounted share. canonical resolves symbolic links,
  // since a mount table holds resolved paths and another spelling might not match.
  mounts.push_back({std::filesystem::canonical(photos_).string(), "nfs4"});
  auto env = environment();
  // Captures mounts by reference, so assigning to the variable later changes what the Library is
  // told at its next question. The variable is declared before the Library and therefore outlives
  // it.
  env.mounts = [&] { return mounts; };
  Library library(env);
  addPhoto(photos_, "a.jpg");
  addPhoto(photos_, "b.jpg");
  startLibrary(library);
  library.localFolders().addLocalFolder(photos_);
  finishSyncs(library);
  const auto id = library.localFolders().folders()[0].id;
  ASSERT_EQ(photosOf(library, id), 2);
  const auto record = testing::permitted(library.index())->source(id)->rootFolderID;

  // The share goes; its empty mount folder stays at the path.
  const auto mounted = mounts;
  mounts = unmounted;
  // Only the files move out; the folder itself is the same as before, with the same device and
  // inode. What tells the Library that the share has gone is the mount table changed above.
  std::filesystem::rename(photos_ / "a.jpg", dir_ / "a.jpg");
  std::filesystem::rename(photos_ / "b.jpg", dir_ / "b.jpg");
  scheduler_.advance(300s);
  EXPECT_TRUE(library.localFolders().folders()[0].missing);
  EXPECT_EQ(library.syncs().runningSyncCount(), 0u);
  EXPECT_EQ(photosOf(library, id), 2);
  EXPECT_EQ(testing::permitted(library.index())->source(id)->rootFolderID, record);

  // Mounted again: found and read at the next check.
  mounts = mounted;
  // Only a.jpg returns. The count falls from 2 to 1, which shows that the folder was really listed
  // again; with both files back, a sync that did nothing would give the same number.
  std::filesystem::rename(dir_ / "a.jpg", photos_ / "a.jpg");
  scheduler_.advance(300s);
  EXPECT_FALSE(library.localFolders().folders()[0].missing);
  finishSyncs(library);
  EXPECT_EQ(photosOf(library, id), 1);
}

TEST_F(LocalFoldersTests, StartRestoresFoldersRenewsStaleOnesAndRetriesMissingOnes) {
  const auto later = dir_ / "Später";
  std::filesystem::create_directory(later);
  std::int64_t staleID = 0, laterID = 0, brokenID = 0;
  std::optional<std::string> oldBookmark;
  {
    auto first = makeLibrary();
    startLibrary(*first);
    addPhoto(photos_, "a.jpg");
    first->localFolders().addLocalFolder(photos_);
    first->localFolders().addLocalFolder(later);
    finishSyncs(*first);
    staleID = first->localFolders().folders()[0].id;
    laterID = first->localFolders().folders()[1].id;
    oldBookmark = testing::permitted(first->index())->source(staleID)->rootFolderID;
    // This record is not valid Base64 and cannot be decoded to a bookmark. The source must still
    // be listed, as missing, and must not keep the other folders from being restored.
    brokenID =
        *testing::permitted(first->index())->addSource(SourceKind::localFolder, "Kaputt", "/x", "kein base64!").id;
  }
  // The folder is replaced by another one at the same place; the second one is gone.
  std::filesystem::rename(photos_, dir_ / "alt");
  // The old folder lives on as „alt“, so its inode stays in use and the new folder at the same
  // path is sure to get another. Deleting the old one could let the file system hand out the same
  // number again.
  std::filesystem::create_directory(photos_);
  addPhoto(photos_, "neu.jpg");
  std::filesystem::rename(later, dir_ / "weg");

  auto library = makeLibrary();
  startLibrary(*library);
  awaitFolders(*library, 3);
  // Folders that could not be found are listed too, so all three rows show up, in the order they
  // were added.
  const auto& folders = library->localFolders().folders();
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].id, staleID);
  EXPECT_FALSE(folders[0].missing);
  // A found folder holds no bookmark in the list; one that is missing keeps it, because the check
  // needs it to look for the folder again.
  EXPECT_FALSE(folders[0].bookmark.has_value());
  EXPECT_TRUE(folders[1].missing);
  EXPECT_TRUE(folders[1].bookmark.has_value()) << "kept to be tried again";
  EXPECT_EQ(folders[1].path, later.string());
  EXPECT_TRUE(folders[2].missing);
  EXPECT_EQ(folders[2].name, "Kaputt");

  const auto renewed = testing::permitted(library->index())->source(staleID);
  // A folder replaced on the same volume is accepted and its record renewed. The mount folder in
  // the test further up differs in its device instead, and there the record must stay.
  EXPECT_NE(renewed->rootFolderID, oldBookmark);
  EXPECT_EQ(library->syncs().runningSyncCount(), 1u) << "only the folder that was found is read";
  finishSyncs(*library);
  EXPECT_EQ(testing::permitted(library->index())->orderedAssets({1, 2}).size(), 1u)
      << "the old photo went with the new listing";
  EXPECT_EQ(photosOf(*library, staleID), 1);

  std::filesystem::rename(dir_ / "weg", later);
  // The folder moved back matches its kept bookmark, so the check finds and reads it. The broken
  // source has nothing to be resolved from and stays missing without raising an alert.
  scheduler_.advance(300s);
  EXPECT_FALSE(library->localFolders().folders()[1].missing) << "resolved again at the check";
  EXPECT_TRUE(library->localFolders().folders()[2].missing);
  EXPECT_TRUE(library->syncs().isSyncing(laterID));
  EXPECT_FALSE(library->syncs().isSyncing(brokenID));
  finishSyncs(*library);
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(LocalFoldersTests, RemovingAFolderRefreshesSidebarAndTimelineAndKeepsItsFiles) {
  auto library = startWithTwoPhotos();
  const auto id = library->localFolders().folders()[0].id;
  settle();
  ASSERT_EQ(library->timeline().photoCount(), 2);
  ASSERT_EQ(library->sidebar().sourceSummaries().size(), 1u);
  EXPECT_EQ(library->sidebar().sourceSummaries()[0].count, 2);
  EXPECT_EQ(library->sidebar().sourceSummaries()[0].displayName, "Urlaub");
  const auto ids = testing::permitted(library->index())->orderedAssets({1, 2});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_TRUE(library->thumbnailCache().contains(*ids[0].id));

  // Taken before the removal, to be compared afterwards: the sidebar may announce changed sources,
  // but not albums that stayed the same.
  const int albumsTold = notifications_[SidebarProperty::albums];
  // The removal has two stages. List, connector and progress are cleared before disconnect
  // returns; the rows and thumbnails go in the background, which the wait for pending() == 0
  // covers.
  library->localFolders().disconnect(id);
  EXPECT_TRUE(library->localFolders().folders().empty()) << "gone from the list before the index is written";
  EXPECT_EQ(library->connector(id), nullptr);
  EXPECT_FALSE(library->syncs().progressBySource().contains(id));
  ASSERT_TRUE(executor_.runUntil([&] { return library->sourceRemoval().pending() == 0; }));
  EXPECT_FALSE(library->thumbnailCache().contains(*ids[0].id));
  EXPECT_FALSE(library->thumbnailCache().contains(*ids[1].id));
  EXPECT_EQ(photosOf(*library, id), 0);
  settle();
  EXPECT_TRUE(library->sidebar().sourceSummaries().empty());
  EXPECT_EQ(library->timeline().photoCount(), 0);
  EXPECT_EQ(notifications_[SidebarProperty::albums], albumsTold) << "unchanged albums tell nobody";
  EXPECT_TRUE(std::filesystem::exists(photos_ / "a.jpg"));

  // 600 s would be time for two checks. No sync starts, and the files still in the folder are not
  // taken in again.
  scheduler_.advance(600s);
  EXPECT_EQ(library->syncs().runningSyncCount(), 0u) << "the check loop ended with the last folder";
  EXPECT_FALSE(library->alert().has_value());
}

TEST_F(LocalFoldersTests, AFolderTheIndexRefusesToMarkComesBackWithAnAlertAndIsReadAgain) {
  auto library = startWithTwoPhotos();
  const auto id = library->localFolders().folders()[0].id;
  testing::permitted(library->index())->database().write([](Connection& c) {
    // The trigger refuses just the update of the column removing, so the mark fails while other
    // writes still pass. As a TEMP trigger it belongs to this connection and is not stored in the
    // database file.
    c.execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF removing ON sources BEGIN SELECT RAISE(ABORT, 'x'); END");
  });

  library->localFolders().disconnect(id);
  // The folder leaves the list before the index is asked. When the mark then fails, that step has
  // to be undone, which is why folder and connector must be back after the wait.
  EXPECT_TRUE(library->localFolders().folders().empty());
  ASSERT_TRUE(executor_.runUntil([&] { return library->alert().has_value(); }));
  EXPECT_EQ(library->alert()->title, "Der Ordner ließ sich nicht entfernen");
  EXPECT_EQ(library->alert()->message,
            "Pelvaro konnte seine Datenbank nicht schreiben. Beim nächsten Einlesen versucht es Pelvaro erneut; "
            "hilft das nicht, starte Pelvaro neu.");
  ASSERT_EQ(library->localFolders().folders().size(), 1u);
  EXPECT_NE(library->connector(id), nullptr);
  EXPECT_EQ(library->sourceRemoval().pending(), 0u);
  EXPECT_EQ(photosOf(*library, id), 2);
  EXPECT_TRUE(testing::permitted(library->index())->removingSources().empty());

  addPhoto(photos_, "c.jpg");
  // Reading the new file at the next check shows that the folder came back in full, with its place
  // in the check loop, and not only as an entry in the list.
  scheduler_.advance(300s);
  finishSyncs(*library);
  EXPECT_EQ(photosOf(*library, id), 3) << "the check still reads the folder";
}

// A quit or a crash after the mark: the folder is never shown again, not even
// while the next start deletes it, also when that delete fails; a delete that
// got through part of the files leaves the rest to the next start.
TEST_F(LocalFoldersTests, ARemovalCutOffIsFinishedAtTheNextStartAndNeverShownMeanwhile) {
  std::int64_t id = 0;
  std::vector<std::int64_t> ids;
  {
    auto library = startWithTwoPhotos();
    id = library->localFolders().folders()[0].id;
    ids = testing::permitted(library->index())->sourceFiles(id).assetIDs;
    ASSERT_EQ(ids.size(), 2u);
    // Sets the mark directly, with no removal running, which leaves the index as a quit right
    // after the mark would. Taking away one of the two thumbnails adds the trace of a delete that
    // had got partway.
    testing::permitted(library->index())->markRemoving(id);
    library->thumbnailCache().remove(ids[0]);
  }

  {
    auto library = makeLibrary();
    // The trigger has to be in place before startLibrary, because the start is what takes up the
    // open removal. It blocks the delete of the source and leaves the rest of the database usable.
    library->index()->database().write([](Connection& c) {
      c.execute("CREATE TEMP TRIGGER refuse BEFORE DELETE ON sources BEGIN SELECT RAISE(ABORT, 'x'); END");
    });
    startLibrary(*library);
    EXPECT_TRUE(library->localFolders().folders().empty());
    EXPECT_EQ(library->syncs().runningSyncCount(), 0u) << "a marked folder is not read";
    // A delete that fails also ends its removal, so pending() returns to 0 here too. The alert,
    // not the counter, tells failure from success.
    ASSERT_TRUE(executor_.runUntil([&] { return library->sourceRemoval().pending() == 0; }));
    ASSERT_TRUE(library->alert().has_value());
    EXPECT_EQ(library->alert()->title, "Eine entfernte Quelle ließ sich nicht ganz löschen");
    EXPECT_EQ(library->alert()->message,
              "Pelvaro konnte seine Datenbank nicht lesen oder schreiben. Versuche es erneut; hilft das nicht, "
              "starte Pelvaro neu. Ihre Fotos bleiben ausgeblendet; Pelvaro löscht sie beim nächsten Start.");
    settle();
    EXPECT_EQ(library->timeline().photoCount(), 0);
    EXPECT_TRUE(library->sidebar().sourceSummaries().empty());
    EXPECT_EQ(photosOf(*library, id), 2) << "the failed delete took nothing";
  }

  // The trigger went with the connection of the run before, so the same delete now passes. It must
  // also cope with the thumbnail of ids[0] being gone already and still remove that of ids[1].
  auto library = makeLibrary();
  startLibrary(*library);
  ASSERT_TRUE(executor_.runUntil([&] { return library->sourceRemoval().pending() == 0; }));
  EXPECT_FALSE(library->alert().has_value());
  EXPECT_EQ(photosOf(*library, id), 0);
  EXPECT_TRUE(testing::permitted(library->index())->removingSources().empty());
  EXPECT_FALSE(library->thumbnailCache().contains(ids[1]));
  EXPECT_TRUE(std::filesystem::exists(photos_ / "a.jpg"));
}

// A quit right after the click: the mark is written before the model goes, so
// the folder does not come back, and the next start deletes it.
TEST_F(LocalFoldersTests, AQuitDuringTheRemovalLeavesItToTheNextStart) {
  std::int64_t id = 0;
  {
    auto library = startWithTwoPhotos();
    id = library->localFolders().folders()[0].id;
    // The block ends right after the click, and the test does not run the executor in between. The
    // mark therefore has to be written by the time the Library is destroyed, whatever stage the
    // removal had reached.
    library->localFolders().disconnect(id);
  }
  auto library = makeLibrary();
  // Read before the start, when the index still admits this thread. A source marked for removal is
  // already left out of sources(), so nothing could show it even before the delete is finished.
  EXPECT_TRUE(library->index()->sources().empty());
  startLibrary(*library);
  EXPECT_TRUE(library->localFolders().folders().empty());
  ASSERT_TRUE(executor_.runUntil([&] { return library->sourceRemoval().pending() == 0; }));
  EXPECT_EQ(photosOf(*library, id), 0);
  EXPECT_TRUE(testing::permitted(library->index())->removingSources().empty());
}

}  // namespace
}  // namespace pelvaro
