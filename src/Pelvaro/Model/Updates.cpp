/*
 * Turns the configuration into updater settings, owns the updater built from them and mirrors its
 * readiness into an observable flag. The constructor registers its observer and queues a first
 * refresh before it starts the updater. Changes then travel from the observer through the
 * executor's queue to refreshCanCheck. Queued tasks can outlive the object, so each tests the
 * shared alive token before touching it.
 */
#include "Pelvaro/Model/Updates.h"

#include <cstdlib>

#include "Platform/Http/UpdateFeed.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"

namespace pelvaro {

namespace {

std::string orQuestionMark(const std::optional<std::string>& text) { return text && !text->empty() ? *text : "?"; }

// The updater's settings when the configuration names an accepted feed and a
// well-formed key; nothing otherwise.
std::optional<SoftwareUpdater::Settings> configuredSettings(const Updates::Environment& environment) {
  const auto feedURL = environment.configuration.string("SUFeedURL");
  const auto keyText = environment.configuration.string("SUPublicEDKey");
  // With neither entry present the build has no updater and stays silent; one entry alone, or a
  // malformed one, is logged below.
  if (!feedURL && !keyText) return std::nullopt;
  const auto key = keyText ? ed25519::publicKeyFromBase64(*keyText) : std::nullopt;
  if (!feedURL || !isAcceptedUpdateURL(*feedURL) || !key) {
    log::warning("Updates",
                 "no update checks: SUFeedURL must be an https address and SUPublicEDKey a Base64 "
                 "Ed25519 public key");
    return std::nullopt;
  }
  SoftwareUpdater::Settings settings;
  settings.feedURL = *feedURL;
  settings.publicKey = *key;
  settings.currentVersion = orQuestionMark(environment.buildVersion);
  settings.temporaryDirectory = environment.temporaryDirectory;
  settings.downloadsDirectory = environment.downloadsDirectory;
  return settings;
}

}  // namespace

Updates::Environment Updates::Environment::standard(MainExecutor& executor, SettingsStore& settings,
                                                    Configuration configuration) {
  Environment environment;
  // Only addresses are stored, and the Updates constructor dereferences both, so the two objects
  // must exist by then; the executor must also outlive the Updates object.
  environment.executor = &executor;
  environment.settings = &settings;
  environment.configuration = std::move(configuration);
  environment.testRun = std::getenv("PELVARO_TEST_MODE") != nullptr;
  // A failure here is only logged: the path stays empty and the application still starts.
  try {
    environment.temporaryDirectory = paths::privateTemporaryDirectory();
  } catch (const std::exception& error) {
    log::warning("Updates", std::string("no temporary folder: ") + error.what());
  }
  return environment;
}

Updates::Updates(Environment environment) : executor_(*environment.executor) {
  versionText_ = appVersionString(environment.shortVersion, environment.buildVersion);
  auto settings = configuredSettings(environment);
  isConfigured_ = settings.has_value();
  // The updater is built with default settings even when nothing is configured, because
  // controller() and checkForUpdates() dereference it unconditionally.
  controller_ = std::make_unique<SoftwareUpdater>(executor_, *environment.settings,
                                                  settings.value_or(SoftwareUpdater::Settings{}), environment.desktop);
  // The updater's flag reaches `canCheck` through the main thread's queue, as
  // any later change of it does; the handler only holds this object weakly.
  observation_ =
      controller_->addObserver([this, alive = std::weak_ptr<bool>(alive_)](SoftwareUpdaterProperty property) {
        if (property != SoftwareUpdaterProperty::canCheckForUpdates) return;
        executor_.post([this, alive] {
          if (auto token = alive.lock(); token && *token) refreshCanCheck();
        });
      });
  // The observer only hears of changes, so the value the updater has from the outset is fetched by
  // this queued refresh.
  executor_.post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto token = alive.lock(); token && *token) refreshCanCheck();
  });
  if (isConfigured_ && !environment.testRun) controller_->start();
}

Updates::~Updates() {
  *alive_ = false;
  // The updater must not call back into a half-destroyed object, so the observer goes before the
  // members do.
  if (observation_) controller_->removeObserver(*observation_);
}

void Updates::refreshCanCheck() { assign(canCheck_, controller_->canCheckForUpdates(), Property::canCheck); }

std::string appVersionString(const std::optional<std::string>& shortVersion,
                             const std::optional<std::string>& buildVersion) {
  return orQuestionMark(shortVersion) + " (" + orQuestionMark(buildVersion) + ")";
}

}  // namespace pelvaro
