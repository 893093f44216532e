/*
 * Copies the originals of a person's photos, a gallery or a selection into a new folder. The three
 * export calls read their photos in the background and meet in start, which asks for the folder
 * and hands one run to a worker. The worker fetches, names and copies photo after photo, then
 * returns a closure that tells the outcome on the main thread and frees the model for the next
 * export. activity_ is both the progress text and the busy flag, and running_ carries the cancel
 * request; start sets both and that closure clears both.
 */
#include "Pelvaro/Model/OriginalExport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include <fcntl.h>

#include "Connectors/OriginalStaging.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "PelvaroCore/AlbumStore.h"
#include "PelvaroCore/TimelineQueries.h"
#include "Platform/Cancellation.h"
#include "Platform/LocalTime.h"
#include "Platform/Paths.h"

namespace pelvaro {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr auto kFailedTitle = "Der Export hat nicht geklappt";

// At most `limit` bytes of the text, not splitting a UTF-8 sequence.
std::string truncated(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte cut off. While it is a continuation byte (10xxxxxx) the cut lies
  // inside a character, so it moves back to that character's first byte. "aé" is the bytes 61 C3
  // A9: with limit 2 the cut moves from A9 to C3 and "a" remains.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// prefix + base + tail within the longest name a file system takes; the base
// gives way first.
std::string fitted(const std::string& prefix, const std::string& base, const std::string& tail) {
  // The bytes the base may not use: with the prefix "01 " and the tail ".jpg" these are 7, which
  // leaves 248 for the base.
  const auto fixed = prefix.size() + tail.size();
  if (fixed >= kMaxNameBytes) return truncated(prefix + base + tail, kMaxNameBytes);
  return prefix + truncated(base, kMaxNameBytes - fixed) + tail;
}

// Copies `from` to the new file `to`, never over an existing file. The copy is
// made under a hidden name beside `to` and renamed once whole, so that a copy
// cut short (the application quitting does not wait for an export) is never
// taken for a photo. Throws std::filesystem::filesystem_error.
// What an export that ran out of space tells.
std::pair<std::string, std::string> diskFullAlert(const std::filesystem::path& folder) {
  return {kDiskFullTitle,
          "Auf dem Datenträger ist kein Platz mehr für den Export. Was bis dahin exportiert ist, "
          "liegt in „" +
              folder.filename().string() + "“. Schaffe Platz und versuche es erneut."};
}

// Either `to` appears complete or an exception leaves and the temporary file is removed as far as
// possible.
void copyWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Beside `to`, so that the rename stays within one file system and only changes the name. The
  // random part keeps it apart from leftovers of an earlier run.
  const auto temporary = to.parent_path() / (".Export-" + paths::randomUUID() + ".tmp");
  try {
    std::filesystem::copy_file(from, temporary, std::filesystem::copy_options::none);
    int error = 0;
    // The kernel checks for an existing `to` and renames in one step, so a file created in between
    // is not replaced; the call then fails with EEXIST.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      // Kept at once, since the calls below may change errno. If `to` exists in the fallback, the
      // first error stays and is thrown.
      error = errno;
      // A file system that cannot refuse to replace: the folder is new, so a
      // look first is enough.
      if ((error == EINVAL || error == ENOSYS) && !std::filesystem::exists(to))
        error = ::rename(temporary.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (error != 0)
      throw std::filesystem::filesystem_error("rename", temporary, to, std::error_code(error, std::generic_category()));
  } catch (...) {
    // The overload with an error code does not throw, so a failed clean-up cannot take the place
    // of the error that is passed on.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

// Ignores case because some file systems do: there "IMG.jpg" and "img.JPG" would be the same file.
bool isGiven(const std::string& name, const std::vector<std::string>& given) {
  return std::any_of(given.begin(), given.end(), [&](const auto& other) { return equalIgnoringCase(name, other); });
}

// prefix + source name, or with "-k" before the extension while it clashes.
std::string uniqueName(const std::string& prefix, const std::string& sourceName,
                       const std::vector<std::string>& given) {
  const std::filesystem::path source(sourceName);
  const auto extension = source.extension().string();
  // Only the last extension is split off: "a.tar.gz" gives "a.tar" and ".gz". A name like ".photo"
  // has no extension for std::filesystem and is the base as a whole.
  const auto base = extension.empty() ? sourceName : source.stem().string();
  auto candidate = fitted(prefix, base, extension);
  // The number is part of the tail, so shortening takes bytes from the base and not from the
  // number. Otherwise a very long name would come out the same for each k and go on clashing. With
  // "IMG.jpg" given, the next one becomes "IMG-2.jpg".
  for (int k = 2; isGiven(candidate, given); ++k) candidate = fitted(prefix, base, "-" + std::to_string(k) + extension);
  return candidate;
}

// A name that cannot lead elsewhere or be refused by the file system.
std::string safeFolderName(std::string name) {
  for (auto& c : name)
    if (c == '/' || c == ':' || c == '\0') c = '-';
  // Joined to the parent, an empty name or "." would mean the parent itself and ".." the folder
  // above it.
  if (name.empty() || name == "." || name == "..") return "Pelvaro-Export";
  return name;
}

std::string countText(std::int64_t count, const std::string& localeID) {
  return count == 1 ? "1 Foto" : formatInteger(count, localeID) + " Fotos";
}

std::string isoDay(Date date) {
  const auto time = localTime(date, "UTC");
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", time->year, time->month, time->day);
  return text;
}

}  // namespace

// tasks_ is built from context_, not from the moved parameter, so context_ has to stay declared
// before it.
OriginalExport::OriginalExport(FeatureContext context, Stores stores, Dependencies dependencies)
    : context_(std::move(context)),
      stores_(stores),
      dependencies_(std::move(dependencies)),
      tasks_(context_.executor, context_.background) {}

std::string OriginalExport::numberedExportName(std::int64_t position, std::int64_t total, const std::string& sourceName,
                                               const std::vector<std::string>& given) {
  // Padded to the digits of the total, at least two, so that sorting by name gives the gallery's
  // order: photo 7 of 120 starts with "007 ", photo 7 of 9 with "07 ".
  const auto width = std::max<std::size_t>(2, std::to_string(total).size());
  auto prefix = std::to_string(position);
  if (prefix.size() < width) prefix.insert(0, width - prefix.size(), '0');
  return uniqueName(prefix + " ", sourceName, given);
}

std::string OriginalExport::datedExportName(std::optional<Date> capturedAt, const std::string& sourceName,
                                            const std::vector<std::string>& given, const std::string& timeZoneID) {
  // Stays empty without a capture date or when localTime has no answer for the zone; the copy then
  // keeps its source name alone. Otherwise it reads like "2024-05-03 ".
  std::string prefix;
  if (capturedAt)
    if (const auto time = localTime(*capturedAt, timeZoneID)) {
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d ", time->year, time->month, time->day);
      prefix = text;
    }
  return uniqueName(prefix, sourceName, given);
}

std::filesystem::path OriginalExport::exportFolder(const std::filesystem::path& parent, const std::string& name) {
  const auto safe = safeFolderName(name);
  auto candidate = parent / fitted("", safe, "");
  // symlink_status looks at the link itself, so a link whose target is gone also counts as taken.
  // The name is only chosen here; start's worker creates the folder.
  for (int number = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate)); ++number)
    candidate = parent / fitted("", safe, " " + std::to_string(number));
  return candidate;
}

void OriginalExport::readPhotos(std::function<std::vector<Asset>()> read,
                                std::function<void(std::vector<Asset>)> then) {
  // One export at a time: nothing is read while one runs.
  if (activity_) return;
  // activity_ is not set while reading, so two reads may be under way together. start therefore
  // checks it again, and the first to get a folder wins.
  runRequest<std::vector<Asset>>(
      tasks_, [read = std::move(read)](std::stop_token) { return read(); },
      [this, then = std::move(then)](std::vector<Asset> photos, std::exception_ptr error) {
        if (error) return context_.showAlert(kFailedTitle, failureMessage(error, "OriginalExport"));
        if (!photos.empty()) then(std::move(photos));
      });
}

void OriginalExport::exportPerson(std::int64_t personID) {
  if (!stores_.timeline) return;
  // The lambda takes its own copy of the query object, so the worker does not reach into stores_.
  readPhotos([timeline = *stores_.timeline, personID] { return timeline.timelineAssets(personID); },
             [this, personID](std::vector<Asset> photos) {
               const auto count = countText(std::ssize(photos), dependencies_.localeID);
               std::string name = "Person";
               // Looked up after the read, so the folder gets the name the sidebar shows by then.
               // "Person" remains if the sidebar no longer lists the person.
               for (const auto& person : dependencies_.sidebar.persons())
                 if (person.id == personID) name = person.name;
               start(name, "Fotos von " + name + " exportieren",
                     "Pelvaro legt hier einen Ordner „" + name + "“ mit " + count +
                         " im Original an, nach Aufnahmedatum benannt.",
                     std::move(photos), false);
             });
}

void OriginalExport::exportGallery(std::int64_t albumID) {
  if (!stores_.albums) return;
  readPhotos([albums = *stores_.albums, albumID] { return albums.albumAssets(albumID); },
             [this, albumID](std::vector<Asset> photos) {
               std::string name = "Galerie";
               for (const auto& album : dependencies_.sidebar.albums())
                 if (album.id == albumID) name = album.name;
               // The last argument asks for numbered names: the photos stay in the order
               // albumAssets returned, and their position goes into the file name.
               start(name, "Galerie „" + name + "“ exportieren",
                     "Pelvaro legt hier einen Ordner „" + name + "“ mit den Originalen in ihrer Reihenfolge an.",
                     std::move(photos), true);
             });
}

void OriginalExport::exportFiltered(const std::vector<std::int64_t>& assetIDs) {
  // The folder is named after the person shown when the user asked.
  std::optional<std::int64_t> personID;
  // Only the id is kept, because the filter may have changed by the time the read answers.
  if (const auto* person = std::get_if<TimelineFilter::Person>(&dependencies_.timeline.filter().value()))
    personID = person->personID;
  if (!stores_.timeline) return;
  readPhotos(
      [timeline = *stores_.timeline, assetIDs] {
        auto photos = timeline.orderedAssets(assetIDs);
        // Oldest first, undated last.
        std::stable_sort(photos.begin(), photos.end(), [](const Asset& a, const Asset& b) {
          // Two undated photos compare as equal, which sorting requires; being stable, the sort
          // leaves them in the order orderedAssets gave.
          if (!a.capturedAt || !b.capturedAt) return a.capturedAt.has_value() && !b.capturedAt.has_value();
          return *a.capturedAt < *b.capturedAt;
        });
        return photos;
      },
      [this, personID](std::vector<Asset> photos) {
        std::optional<std::string> name;
        for (const auto& summary : dependencies_.sidebar.persons())
          if (personID && summary.id == *personID) name = summary.name;
        // Used when no person was shown, or when the sidebar no longer lists that person.
        if (!name) name = "Pelvaro-Export " + isoDay(dependencies_.now());
        const auto count = countText(std::ssize(photos), dependencies_.localeID);
        start(*name, count + " exportieren",
              "Pelvaro legt hier einen Ordner „" + *name + "“ mit den Originalen an, nach Aufnahmedatum benannt.",
              std::move(photos), false);
      });
}

// Only asks: running_ and activity_ stay set until the worker has noticed the request and its
// closure has run. The token also goes to the connector, which can break off a fetch with
// CancellationError.
void OriginalExport::cancel() {
  if (running_) running_->request_stop();
}

// Text means busy to readPhotos and start, so each outcome of a run has to end with nothing here.
void OriginalExport::setActivity(std::optional<std::string> activity) {
  assign(activity_, std::move(activity), Property::activity);
}

void OriginalExport::start(const std::string& folderName, const std::string& title, const std::string& message,
                           std::vector<Asset> photos, bool numbered) {
  // Checked again because another export or a backup may have begun while the photos were read.
  if (activity_ || !dependencies_.desktop || (dependencies_.backupBusy && dependencies_.backupBusy())) return;
  const auto parent = dependencies_.desktop->chooseExportFolder(title, message);
  if (!parent) return;
  setActivity("Export wird vorbereitet …");

  // Connectors belong to the main thread's sources: each photo's is taken now.
  std::map<std::int64_t, std::shared_ptr<const SourceConnector>> connectors;
  // One lookup for each source, not for each photo. A missing connector is stored as null too, so
  // the worker's at() finds an entry for every photo.
  for (const auto& photo : photos)
    if (!connectors.contains(photo.sourceID)) connectors[photo.sourceID] = dependencies_.connector(photo.sourceID);

  // A new stop source for each run, since a stop once requested cannot be taken back.
  running_.emplace();
  // Runs on the export's thread, which may outlive this model: it holds only
  // the executor.
  auto progress = [this, &executor = context_.executor, alive = std::weak_ptr<bool>(alive_)](std::string text) {
    executor.post([this, alive, text = std::move(text)] {
      // Runs on the main thread. The token has expired if the model is gone, and activity_ is
      // empty if the run has ended; a late text is dropped in both cases.
      if (auto token = alive.lock(); token && *token && activity_) setActivity(text);
    });
  };
  tasks_.run([this, folderName, parent = *parent, photos = std::move(photos), numbered,
              connectors = std::move(connectors), progress, zone = dependencies_.timeZoneID,
              stop = running_->get_token()](std::stop_token threadStop) -> std::function<void()> {
    // Two ways to stop: cancel() through running_, and the worker thread's own stop request.
    const auto stopped = [&] { return stop.stop_requested() || threadStop.stop_requested(); };
    // The kinds whose service refused the sign-in, and their sources.
    std::set<SourceKind> refused;
    // Kept by source because another account of the same kind may still answer; `refused` is kept
    // by kind so that each kind is told once.
    std::set<std::int64_t> refusedSources;
    const auto end = [this, &refused](std::optional<std::pair<std::string, std::string>> alert,
                                      std::optional<std::filesystem::path> reveal) -> std::function<void()> {
      // Copies `refused`, which lives in the worker's frame and is gone when this closure runs on
      // the main thread. activity_ is cleared last, so no new export starts before this one has
      // been wound up.
      return [this, alert, reveal, refused] {
        if (dependencies_.signInRefused)
          for (const auto kind : refused) dependencies_.signInRefused(kind);
        if (reveal && dependencies_.desktop) dependencies_.desktop->revealFolder(*reveal);
        if (alert) context_.showAlert(alert->first, alert->second);
        running_.reset();
        setActivity(std::nullopt);
      };
    };

    std::filesystem::path folder;
    try {
      folder = exportFolder(parent, folderName);
      std::filesystem::create_directories(folder);
    } catch (const std::exception&) {
      return end(std::pair<std::string, std::string>{kFailedTitle, "Der Ordner „" + folder.filename().string() +
                                                                       "“ ließ sich in „" + parent.string() +
                                                                       "“ nicht anlegen."},
                 std::nullopt);
    }

    const auto total = std::ssize(photos);
    std::int64_t failed = 0;
    std::vector<std::string> given;
    // The position also advances past failed photos, so numbered names keep their place in the
    // gallery: if photo 3 of 5 fails, the copies are 01, 02, 04 and 05.
    for (std::int64_t position = 1; position <= total; ++position) {
      // A cancelled run ends without an alert and without showing the folder.
      if (stopped()) return end(std::nullopt, std::nullopt);
      progress("Export: " + std::to_string(position) + " von " + std::to_string(total) + " …");
      const auto& photo = photos[static_cast<std::size_t>(position - 1)];
      const auto& connector = connectors.at(photo.sourceID);
      // Counted as failed without asking the service.
      if (!connector || refusedSources.contains(photo.sourceID)) {
        ++failed;
        continue;
      }
      std::filesystem::path fetched;
      try {
        fetched = connector->original(photo.remoteID, stop);
      } catch (const CancellationError&) {
        // A fetch broken off by cancelling is not a failed photo, so it is handled apart from the
        // errors below.
        return end(std::nullopt, std::nullopt);
      } catch (const std::exception& error) {
        // Ends the run, as the photos still to come would need space as well. Other fetch errors
        // cost only this one photo.
        if (isDiskFull(error)) return end(diskFullAlert(folder), std::nullopt);
        ++failed;
        if (isNotAuthorized(std::current_exception())) {
          refused.insert(connector->kind());
          refusedSources.insert(photo.sourceID);
        }
        continue;
      }
      // The name comes from the fetched file, not from the index.
      const auto sourceName = fetched.filename().string();
      auto name = numbered ? numberedExportName(position, total, sourceName, given)
                           : datedExportName(photo.capturedAt, sourceName, given, zone);
      given.push_back(name);
      try {
        // Never over an existing file: the folder is new, but not locked.
        copyWhole(fetched, folder / name);
      } catch (const std::exception& error) {
        if (isDiskFull(error)) return end(diskFullAlert(folder), std::nullopt);
        return end(std::pair<std::string, std::string>{kFailedTitle, "„" + name + "“ ließ sich nicht in den Ordner „" +
                                                                         folder.filename().string() + "“ kopieren."},
                   std::nullopt);
      }
      // Reached only once the copy is whole, so staged files do not pile up over a long export.
      OriginalStaging::removeStagedOriginal(fetched);
    }
    std::optional<std::pair<std::string, std::string>> summary;
    if (failed > 0)
      summary = {"Nicht alle Fotos exportiert", std::to_string(failed) + " von " + std::to_string(total) +
                                                    " Originalen ließen sich nicht laden. Die übrigen liegen in „" +
                                                    folder.filename().string() + "“."};
    // summary has a value here: a kind enters `refused` only after `failed` was raised.
    for (const auto kind : refused)
      summary->second += " " + userMessage(std::make_exception_ptr(ConnectorError::notAuthorized()), kind);
    // The folder is shown even if some photos failed; the alert follows it.
    return end(summary, folder);
  });
}

}  // namespace pelvaro
