/*
 * Searches for a new release and downloads it as background tasks, and keeps what the user sees of
 * this in one optional session. Each task hands its result to a continuation, which clears task_
 * and then moves the session on: from available through downloading to downloaded, or to failed.
 * One task runs at a time, since a check needs canCheck_, true only after start while there is
 * neither a task nor a session, and a download needs a session that offers a release and no
 * running task.
 */
#include "Pelvaro/Model/SoftwareUpdater.h"

#include <algorithm>

#include "Platform/Cancellation.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/UpdateFeed.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"

namespace pelvaro {

namespace {

// What the user reads about a failed check or download; texts from the file
// system are English and go to the log only.
std::string updateFailureText(std::exception_ptr error) {
  // Rethrowing lets the catch clauses sort the failure by type. Any type without a text for the
  // user ends in the general sentence below, for a download as well as for a check.
  try {
    std::rethrow_exception(error);
  } catch (const UpdateError& failure) {
    return failure.what();
  } catch (const HttpError& failure) {
    return failure.what();
  } catch (const std::exception& failure) {
    log::warning("Updates", std::string("update failed: ") + failure.what());
  } catch (...) {
  }
  return "Die Suche nach Updates ist fehlgeschlagen.";
}

}  // namespace

SoftwareUpdater::SoftwareUpdater(MainExecutor& executor, SettingsStore& settings, Settings updaterSettings,
                                 DesktopServices* desktop)
    : executor_(executor),
      settings_(settings),
      updaterSettings_(std::move(updaterSettings)),
      desktop_(desktop),
      tasks_(executor, nullptr, 1) {}

SoftwareUpdater::~SoftwareUpdater() {
  *alive_ = false;
  // The work's thread stops and is joined with `tasks_`; what it posts
  // afterwards finds the updater gone.
}

void SoftwareUpdater::start() {
  if (started_) return;
  started_ = true;
  // Must come before the first check, which returns at once while canCheck_ is false.
  refreshCanCheck();
  if (automaticallyChecksForUpdates()) check(false);
}

bool SoftwareUpdater::automaticallyChecksForUpdates() const { return settings_.boolValue(kAutomaticChecksKey, true); }

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool checks) {
  if (checks == automaticallyChecksForUpdates()) return;
  settings_.setValue(kAutomaticChecksKey, checks);
  notify(Property::automaticallyChecksForUpdates);
}

void SoftwareUpdater::checkForUpdates() { check(true); }

void SoftwareUpdater::check(bool userInitiated) {
  if (!canCheck_) return;
  taskStopped_ = false;
  task_ = tasks_.run([this, userInitiated, settings = updaterSettings_,
                      http = http_](std::stop_token stop) -> BackgroundTasks::Continuation {
    std::optional<AppcastItem> item;
    std::exception_ptr error;
    try {
      item = findUpdate(*http, settings.feedURL, settings.currentVersion, settings.temporaryDirectory, stop);
    } catch (...) {
      error = std::current_exception();
    }
    return [this, userInitiated, item = std::move(item), error = std::move(error)]() mutable {
      checkEnded(userInitiated, std::move(item), error);
    };
  });
  // A check the updater starts on its own shows nothing until it finds a release.
  if (userInitiated) setSession(Session{});
  // For a check the user asked for, setSession has done this already; a silent one has only set
  // task_, and canCheck_ must turn false for it too.
  refreshCanCheck();
}

void SoftwareUpdater::checkEnded(bool userInitiated, std::optional<AppcastItem> item, std::exception_ptr error) {
  // Read before finishTask, whose notification may lead an observer to start a new check and so
  // reset the flag.
  const bool stopped = taskStopped_;
  finishTask();
  if (stopped || (error && isCancellation(error))) return;
  if (error) {
    const auto message = updateFailureText(error);
    log::warning("Updates", "check failed: " + message);
    // This session keeps canCheck_ false until it is dismissed, whereas a silent check that fails
    // reaches only the log.
    if (userInitiated) setSession(Session{Session::Case::failed, true, std::nullopt, 0, {}, message});
  } else if (item) {
    setSession(Session{Session::Case::available, userInitiated, std::move(item), 0, {}, {}});
  } else if (userInitiated) {
    setSession(Session{Session::Case::upToDate, true, std::nullopt, 0, {}, {}});
  } else {
    setSession(std::nullopt);
  }
}

void SoftwareUpdater::downloadUpdate() {
  // An available session is made only with an item, which is why the item can be dereferenced
  // below without a test.
  if (!session_ || session_->kind != Session::Case::available || task_) return;
  auto session = *session_;
  session.kind = Session::Case::downloading;
  std::weak_ptr<bool> alive = alive_;
  taskStopped_ = false;
  task_ = tasks_.run([this, alive, item = *session.item, settings = updaterSettings_,
                      http = http_](std::stop_token stop) -> BackgroundTasks::Continuation {
    std::filesystem::path file;
    std::exception_ptr error;
    // Only whole percents reach the main thread: fast progress never piles up there.
    int shownPercent = -1;
    const auto progress = [&](std::int64_t received, std::int64_t expected) {
      if (expected <= 0) return;
      const double fraction = std::clamp(static_cast<double>(received) / static_cast<double>(expected), 0.0, 1.0);
      // Truncated, so 505 of 1000 bytes gives 50, 509 gives 50 again and is skipped, and 515 gives
      // 51 and is posted with its exact fraction 0.515.
      const int percent = static_cast<int>(fraction * 100);
      if (percent == shownPercent) return;
      shownPercent = percent;
      // Posted past the task's own continuation, so it may run after the updater is destroyed; the
      // token is then false or expired, and `this` is not touched.
      executor_.post([this, alive, fraction] {
        if (auto token = alive.lock(); token && *token) showFraction(fraction);
      });
    };
    try {
      // Turned into an UpdateError so that the user reads its specific text and not the general
      // sentence.
      try {
        paths::ensureDirectory(settings.downloadsDirectory);
      } catch (const std::filesystem::filesystem_error& failure) {
        log::warning("Updates", std::string("no downloads folder: ") + failure.what());
        throw UpdateError(UpdateError::Kind::notSaved);
      }
      // The qualifier is needed because the member function of the same name hides the free one.
      file = pelvaro::downloadUpdate(*http, item, settings.publicKey, settings.temporaryDirectory,
                                     settings.downloadsDirectory, stop, progress);
    } catch (...) {
      error = std::current_exception();
    }
    return
        [this, file = std::move(file), error = std::move(error)]() mutable { downloadEnded(std::move(file), error); };
  });
  setSession(std::move(session));
}

void SoftwareUpdater::showFraction(double fraction) {
  // A value that arrives after the download is no longer shown.
  if (!session_ || session_->kind != Session::Case::downloading) return;
  auto session = *session_;
  session.fraction = fraction;
  setSession(std::move(session));
}

void SoftwareUpdater::downloadEnded(std::filesystem::path file, std::exception_ptr error) {
  const bool stopped = taskStopped_;
  finishTask();
  if (stopped || (error && isCancellation(error)) || !session_) return;
  auto session = *session_;
  if (error) {
    session.kind = Session::Case::failed;
    session.message = updateFailureText(error);
    log::warning("Updates", "download failed: " + session.message);
    setSession(std::move(session));
    return;
  }
  session.kind = Session::Case::downloaded;
  // Set outright, since a download of unknown size never reports a fraction.
  session.fraction = 1;
  session.file = std::move(file);
  setSession(session);
  if (desktop_) desktop_->revealFolder(session.file.parent_path());
}

void SoftwareUpdater::dismiss() {
  // task_ stays set until the stopped task's continuation arrives, so no second task can start
  // while the first winds down.
  if (task_) {
    taskStopped_ = true;
    tasks_.stop(*task_);
  }
  setSession(std::nullopt);
}

void SoftwareUpdater::finishTask() {
  task_.reset();
  refreshCanCheck();
}

void SoftwareUpdater::setSession(std::optional<Session> session) {
  assign(session_, std::move(session), Property::session);
  refreshCanCheck();
}

void SoftwareUpdater::refreshCanCheck() {
  assign(canCheck_, started_ && !task_ && !session_, Property::canCheckForUpdates);
}

}  // namespace pelvaro
