#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "FaceKit/FaceEmbedder.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/MainExecutor.h"
#include "Pelvaro/Model/Observable.h"
#include "Platform/Configuration.h"
#include "Platform/Http/HttpClient.h"

namespace pelvaro {

enum class FaceModelProperty { state, task };

// The face-embedding model, which the application does not carry: fetched once
// from the configured address when the user switches recognition on, checked
// against the configured SHA-256 digest before anything is unpacked, unpacked
// from its tar+zstd archive, loaded once to prove that it works, and moved into
// the support folder's "Models". It hands out the embedder over the installed
// model and can remove it again.
//
// Lives on the main thread. Downloading, hashing, unpacking, loading and
// moving run on a worker thread of its own; the results come back through the
// executor.
class FaceModel final : public Observable<FaceModelProperty> {
 public:
  struct State {
    enum class Case { downloading, failed, notInstalled, installing, ready };
    Case kind = Case::notInstalled;
    double fraction = 0;  // downloading only
    std::string message;  // failed only: the text to show

    static State downloading(double fraction) { return {Case::downloading, fraction, {}}; }
    static State failed(std::string message) { return {Case::failed, 0, std::move(message)}; }
    static State notInstalled() { return {}; }
    static State installing() { return {Case::installing, 0, {}}; }
    static State ready() { return {Case::ready, 0, {}}; }

    friend bool operator==(const State&, const State&) = default;
  };

  class InstallError : public std::runtime_error {
   public:
    enum class Kind { checksum, missingModel, unpackFailed, notLoadable, notConfigured, noDigest };
    explicit InstallError(Kind kind);
    Kind kind() const { return kind_; }

   private:
    Kind kind_;
  };

  // Where the model comes from and where it goes.
  struct Settings {
    // https, or plain http to this machine (a test's server); nothing when none
    // is configured, and then no install can start.
    std::optional<std::string> downloadURL;
    // 64 hexadecimal digits; without it every install fails before downloading.
    std::optional<std::string> digest;
    // The installed model; nothing when the support folder cannot be made.
    std::optional<std::filesystem::path> modelFile;
    // Where the archive is downloaded to.
    std::filesystem::path temporaryDirectory;

    // "FaceModelDownloadURL" and "FaceModelSHA256" of the configuration, the
    // model in "Models/AuraFace-v1.onnx" of the support folder.
    static Settings standard(const Configuration& configuration);
  };

  // The archive's single entry, the ONNX model.
  static constexpr const char* kArchiveEntry = "AuraFace.onnx";

  // `ready` when something is at the model's place: whether it loads is found
  // out when the embedder is asked for.
  FaceModel(MainExecutor& executor, Settings settings);
  // Stops a running install and waits for it to end (it is moving files).
  ~FaceModel();

  const State& state() const { return state_; }
  // An install runs (until its thread has handed back its outcome).
  bool isInstalling() const { return install_.has_value(); }
  // Whether an address is configured; without one recognition cannot be set up.
  bool canInstall() const { return settings_.downloadURL.has_value(); }

  // The embedder over the installed model, loaded anew on every call; nothing
  // unless the state is `ready`. A model that does not load makes the state
  // `failed` with a text saying so, so that the user can install it again.
  std::shared_ptr<const FaceEmbedder> makeEmbedder();

  // Starts an install unless one runs or the model is ready. `then` runs on the
  // main thread once the install has ended with `ready`, never otherwise.
  void install(std::function<void()> then = {});
  // Stops a running install; the state becomes `notInstalled` when it has ended.
  void cancelInstall();
  // Stops a running install, deletes the installed model and sets
  // `notInstalled` at once. An install that is further along never puts its
  // model in place after this.
  void remove();

  // The lowercase hexadecimal SHA-256 of a file, read in 4 MiB pieces.
  static std::string sha256(const std::filesystem::path& file, std::stop_token stop = {});

 private:
  struct Shared;

  // What the worker tells the main thread on its way; callable from any thread.
  struct Reports {
    std::function<void(double fraction)> downloaded;
    std::function<void()> installing;
  };

  void setState(State state);
  void showFraction();
  void installEnded(std::exception_ptr error, std::function<void()> then);
  static void runInstall(const Settings& settings, Shared& shared, std::uint64_t generation, std::stop_token stop,
                         const Reports& reports);

  MainExecutor& executor_;
  Settings settings_;
  State state_;
  // Thread-shared: the newest download fraction, and the removal generation
  // with the lock under which the model is moved into place or removed.
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The running install's work, and whether it was asked to stop.
  std::optional<std::uint64_t> install_;
  bool installStopped_ = false;
  // Last: its thread is joined before the rest goes.
  BackgroundTasks installs_;
};

}  // namespace pelvaro
