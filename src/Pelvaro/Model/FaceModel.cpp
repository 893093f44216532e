#include "Pelvaro/Model/FaceModel.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>

#include <openssl/evp.h>

#include "FaceKit/OnnxFaceEmbedder.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Archive.h"
#include "Platform/Cancellation.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/Url.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"

namespace pelvaro {

namespace {

constexpr std::size_t kHashPiece = 4 * 1024 * 1024;
// A face-embedding model is a few hundred megabytes at most.
constexpr std::uint64_t kMaxModelBytes = 2ull * 1024 * 1024 * 1024;
constexpr std::uint64_t kMaxArchiveEntries = 16;

const char* kNotSaved = "Das Gesichtsmodell ließ sich nicht speichern.";
const char* kNotSetUp = "Das Gesichtsmodell ließ sich nicht einrichten.";

std::string messageFor(FaceModel::InstallError::Kind kind) {
  using Kind = FaceModel::InstallError::Kind;
  switch (kind) {
    case Kind::checksum:
      return "Die geladene Datei ist nicht das erwartete Modell. Bitte später noch einmal versuchen.";
    case Kind::missingModel:
      return "Im geladenen Archiv fehlt das Modell.";
    case Kind::unpackFailed:
      return "Das geladene Gesichtsmodell ließ sich nicht entpacken.";
    case Kind::notLoadable:
      return "Das Gesichtsmodell lässt sich nicht laden. Bitte die Gesichtserkennung noch einmal einschalten, "
             "um es neu zu laden.";
    case Kind::notConfigured:
      return "Die Gesichtserkennung kann nicht eingerichtet werden: Es ist keine Adresse für das Gesichtsmodell "
             "eingestellt.";
    case Kind::noDigest:
      return "Die Gesichtserkennung kann nicht eingerichtet werden: Es ist keine gültige Prüfsumme für das "
             "Gesichtsmodell eingestellt.";
  }
  return kNotSetUp;
}

bool isLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

// The model and its digest come from outside the program: only https, or plain
// http to this machine, where a test serves it.
std::optional<std::string> acceptedURL(std::optional<std::string> url) {
  if (!url) return std::nullopt;
  const auto origin = originOf(*url);
  if (!origin || (origin->scheme != "https" && !(origin->scheme == "http" && isLoopbackHost(origin->host))))
    return std::nullopt;
  return url;
}

std::optional<std::string> acceptedDigest(std::optional<std::string> digest) {
  if (!digest) return std::nullopt;
  std::string text = *digest;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text.size() != 64 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return std::nullopt;
  return text;
}

// Removes a file or folder when the scope ends, on every path.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  std::filesystem::path path_;
};

std::shared_ptr<const FaceEmbedder> loadEmbedder(const std::filesystem::path& file) {
  return std::make_shared<OnnxFaceEmbedder>(file, "input", "embedding");
}

// What the user reads about a failed install; the file system's and OpenCV's
// own texts are English and go to the log only.
std::string installFailureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const FaceModel::InstallError& failure) {
    return failure.what();
  } catch (const HttpError& failure) {
    // The client's text says what went wrong with the transfer, not with what.
    return std::string("Das Gesichtsmodell ließ sich nicht laden: ") + failure.what();
  } catch (const std::filesystem::filesystem_error& failure) {
    log::warning("FaceModel", std::string("install: ") + failure.what());
    return kNotSaved;
  } catch (const std::exception& failure) {
    log::warning("FaceModel", std::string("install: ") + failure.what());
  } catch (...) {
  }
  return kNotSetUp;
}

}  // namespace

FaceModel::InstallError::InstallError(Kind kind) : std::runtime_error(messageFor(kind)), kind_(kind) {}

struct FaceModel::Shared {
  HttpClient http;

  // Bumped by every removal; an install moves its model into place only while
  // the generation it started with is current, under the same lock.
  std::mutex placeMutex;
  std::uint64_t generation = 0;

  // The newest download fraction, waiting for the main thread.
  std::mutex progressMutex;
  std::optional<double> fraction;
};

FaceModel::Settings FaceModel::Settings::standard(const Configuration& configuration) {
  Settings settings;
  settings.downloadURL = configuration.string("FaceModelDownloadURL");
  settings.digest = configuration.string("FaceModelSHA256");
  try {
    settings.modelFile = PelvaroDatabase::supportDirectory() / "Models" / "AuraFace-v1.onnx";
  } catch (const std::exception& error) {
    log::warning("FaceModel", std::string("no support folder: ") + error.what());
  }
  try {
    settings.temporaryDirectory = paths::privateTemporaryDirectory();
  } catch (const std::exception& error) {
    log::warning("FaceModel", std::string("no temporary folder: ") + error.what());
  }
  return settings;
}

FaceModel::FaceModel(MainExecutor& executor, Settings settings)
    : executor_(executor),
      settings_(std::move(settings)),
      shared_(std::make_shared<Shared>()),
      installs_(executor, nullptr, 1) {
  settings_.downloadURL = acceptedURL(std::move(settings_.downloadURL));
  settings_.digest = acceptedDigest(std::move(settings_.digest));
  std::error_code ignored;
  if (settings_.modelFile && std::filesystem::exists(*settings_.modelFile, ignored)) state_ = State::ready();
}

FaceModel::~FaceModel() {
  *alive_ = false;
  // The install's thread stops and is joined with `installs_`; what it posts
  // afterwards finds the model gone.
}

void FaceModel::setState(State state) { assign(state_, std::move(state), Property::state); }

std::shared_ptr<const FaceEmbedder> FaceModel::makeEmbedder() {
  if (state_.kind != State::Case::ready || !settings_.modelFile) return nullptr;
  try {
    return loadEmbedder(*settings_.modelFile);
  } catch (const std::exception& error) {
    log::warning("FaceModel", std::string("installed model does not load: ") + error.what());
    setState(State::failed(messageFor(InstallError::Kind::notLoadable)));
    return nullptr;
  }
}

void FaceModel::install(std::function<void()> then) {
  if (isInstalling() || state_.kind == State::Case::ready) return;
  if (!settings_.downloadURL) return setState(State::failed(messageFor(InstallError::Kind::notConfigured)));
  if (!settings_.digest) return setState(State::failed(messageFor(InstallError::Kind::noDigest)));
  if (!settings_.modelFile) return setState(State::failed(messageFor(InstallError::Kind::missingModel)));

  setState(State::downloading(0));
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared_->placeMutex);
    generation = shared_->generation;
  }
  std::weak_ptr<bool> alive = alive_;
  // Only the newest fraction waits for the main thread: fast progress never
  // piles up there.
  Reports reports;
  reports.downloaded = [this, alive, shared = shared_](double fraction) {
    bool post = false;
    {
      std::lock_guard lock(shared->progressMutex);
      post = !shared->fraction.has_value();
      shared->fraction = fraction;
    }
    if (post) {
      executor_.post([this, alive] {
        if (auto token = alive.lock(); token && *token) showFraction();
      });
    }
  };
  reports.installing = [this, alive] {
    executor_.post([this, alive] {
      if (auto token = alive.lock(); token && *token && state_.kind == State::Case::downloading)
        setState(State::installing());
    });
  };
  installStopped_ = false;
  install_ = installs_.run([this, settings = settings_, shared = shared_, generation, reports = std::move(reports),
                            then = std::move(then)](std::stop_token stop) mutable -> BackgroundTasks::Continuation {
    std::exception_ptr error;
    try {
      runInstall(settings, *shared, generation, stop, reports);
    } catch (...) {
      error = std::current_exception();
    }
    return [this, error, then = std::move(then)]() mutable { installEnded(error, std::move(then)); };
  });
  notify(Property::task);
}

void FaceModel::showFraction() {
  std::optional<double> fraction;
  {
    std::lock_guard lock(shared_->progressMutex);
    fraction = std::exchange(shared_->fraction, std::nullopt);
  }
  // A value that arrives after the download is no longer shown.
  if (fraction && state_.kind == State::Case::downloading) setState(State::downloading(*fraction));
}

void FaceModel::installEnded(std::exception_ptr error, std::function<void()> then) {
  const bool stopped = installStopped_;
  install_.reset();
  notify(Property::task);
  if (!error) {
    // A removal after the model was moved into place deleted it again.
    if (state_.kind == State::Case::notInstalled && stopped) return;
    setState(State::ready());
    if (then) then();
    return;
  }
  if (stopped || isCancellation(error)) {
    setState(State::notInstalled());
    return;
  }
  setState(State::failed(installFailureText(error)));
}

void FaceModel::cancelInstall() {
  if (!install_) return;
  installStopped_ = true;
  installs_.stop(*install_);
}

void FaceModel::remove() {
  cancelInstall();
  {
    std::lock_guard lock(shared_->placeMutex);
    ++shared_->generation;
    if (settings_.modelFile) {
      std::error_code ignored;
      std::filesystem::remove_all(*settings_.modelFile, ignored);
    }
  }
  setState(State::notInstalled());
}

std::string FaceModel::sha256(const std::filesystem::path& file, std::stop_token stop) {
  std::ifstream input(file, std::ios::binary);
  if (!input) throw std::filesystem::filesystem_error("cannot open", file, std::make_error_code(std::errc::io_error));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  std::vector<char> piece(kHashPiece);
  while (true) {
    throwIfCancelled(stop);
    input.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto count = input.gcount();
    if (count > 0) EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(count));
    if (input.bad())
      throw std::filesystem::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
    if (count <= 0 || input.eof()) break;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xf]);
  }
  return text;
}

void FaceModel::runInstall(const Settings& settings, Shared& shared, std::uint64_t generation, std::stop_token stop,
                           const Reports& reports) {
  HttpRequest request{.url = *settings.downloadURL,
                      .limits = HttpLimits::fileDownload(static_cast<std::int64_t>(kMaxModelBytes))};
  auto download = shared.http.download(
      request, settings.temporaryDirectory, stop, [&reports](std::int64_t received, std::int64_t expected) {
        if (expected > 0)
          reports.downloaded(std::clamp(static_cast<double>(received) / static_cast<double>(expected), 0.0, 1.0));
      });
  // The archive goes on every path from here: checked or not, unpacked or not.
  const RemovedAtEnd archive(download.file);
  if (download.response.status < 200 || download.response.status > 299)
    throw HttpError(HttpError::Code::badServerResponse);

  // Nothing of the archive is read as an archive before its digest matches.
  if (sha256(download.file, stop) != *settings.digest) throw InstallError(InstallError::Kind::checksum);
  throwIfCancelled(stop);
  reports.installing();

  // The work folder lies beside the installed model, so that putting the model
  // in place is one rename on one file system.
  const auto models = settings.modelFile->parent_path();
  paths::ensureDirectory(models);
  const auto work = models / (".AuraFace-" + paths::randomUUID());
  std::filesystem::create_directory(work);
  const RemovedAtEnd workFolder(work);
  std::filesystem::permissions(work, std::filesystem::perms::owner_all);
  try {
    archive::extractTarZstd(download.file, work, {{kArchiveEntry}, kMaxModelBytes, kMaxArchiveEntries}, stop);
  } catch (const archive::ArchiveError& error) {
    log::warning("FaceModel", std::string("archive not unpacked: ") + error.what());
    // An archive of other files holds no model, whatever it holds instead.
    throw InstallError(error.kind() == archive::ArchiveError::Kind::unexpectedName ? InstallError::Kind::missingModel
                                                                                   : InstallError::Kind::unpackFailed);
  }
  throwIfCancelled(stop);
  const auto unpacked = work / kArchiveEntry;
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(unpacked, ignored)))
    throw InstallError(InstallError::Kind::missingModel);

  // Loaded once before it is put in place, so that a model that does not work
  // never replaces anything.
  try {
    loadEmbedder(unpacked);
  } catch (const std::exception& error) {
    log::warning("FaceModel", std::string("downloaded model does not load: ") + error.what());
    throw InstallError(InstallError::Kind::notLoadable);
  }
  throwIfCancelled(stop);

  std::lock_guard lock(shared.placeMutex);
  // A removal since the start wins over this install.
  if (shared.generation != generation) throw CancellationError();
  throwIfCancelled(stop);
  std::filesystem::remove_all(*settings.modelFile, ignored);
  std::filesystem::rename(unpacked, *settings.modelFile);
}

}  // namespace pelvaro
