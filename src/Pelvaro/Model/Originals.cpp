/*
 * Fetches a photo's original and has the desktop open it once it proves to be a photo file.
 * openOriginal lists the photo in opening_ and reads its row, fetch gets the file through the
 * source's connector on a worker, and the closures they return to the main thread end in finish or
 * fail. opening_ is changed on the main thread only, and each path has to reach finish, or later
 * requests for that photo would be ignored.
 */
#include "Pelvaro/Model/Originals.h"

#include <fstream>

#include "Connectors/LocalFolderConnector.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "PelvaroCore/SourceStore.h"
#include "Platform/ImageLibraries.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

constexpr auto kTitle = "Das Original ließ sich nicht öffnen";
// Enough for every signature the sniffer knows.
constexpr std::size_t kSniffedBytes = 64;

// "IMG.JPG" gives "jpg", the form looked up in photoExtensions. The cast matters because tolower
// is undefined for negative char values.
std::string lowercaseExtension(const std::filesystem::path& file) {
  auto extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

Originals::Originals(FeatureContext context, const SourceStore* sources, Dependencies dependencies)
    : context_(std::move(context)),
      sources_(sources),
      dependencies_(std::move(dependencies)),
      tasks_(context_.executor, context_.network) {}

bool Originals::isPhotoFile(const std::filesystem::path& file) {
  // With an error code, a missing or unreadable path answers false instead of throwing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  if (!LocalFolderConnector::photoExtensions().contains(lowercaseExtension(file))) return false;
  std::ifstream stream(file, std::ios::binary);
  std::vector<std::uint8_t> bytes(kSniffedBytes);
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer leaves zeros at its end; they are cut off so that the sniffer
  // sees only bytes that were read.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
  return imagelibraries::sniffFormat(bytes).has_value();
}

void Originals::openOriginal(std::int64_t assetID) {
  if (!sources_ || opening_.contains(assetID)) return;
  opening_.insert(assetID);
  notify(Property::opening);

  // The photo's row is read off the main thread, with its source's kind for a
  // message about a source that cannot be reached.
  runRequest<std::optional<Located>>(
      tasks_,
      [sources = *sources_, assetID](std::stop_token) -> std::optional<Located> {
        auto asset = sources.asset(assetID);
        if (!asset) return std::nullopt;
        // Stands in when the source's row is missing or cannot be read. The kind only words a
        // message, so that failure is logged and the opening goes on.
        auto kind = SourceKind::photoKit;
        try {
          if (const auto source = sources.source(asset->sourceID)) kind = source->kind;
        } catch (const std::exception& error) {
          log::warning("Originals", std::string("source not read: ") + error.what());
        }
        return Located{std::move(*asset), kind};
      },
      [this, assetID](std::optional<Located> photo, std::exception_ptr error) {
        if (error) {
          context_.showAlert(kTitle, failureMessage(error, "Originals"));
          return finish(assetID);
        }
        // The photo has left the index since the click: the request ends without an alert.
        if (!photo) return finish(assetID);
        fetch(assetID, photo->asset, photo->kind);
      });
}

void Originals::fetch(std::int64_t assetID, const Asset& asset, SourceKind sourceKind) {
  auto connector = dependencies_.connector(asset.sourceID);
  // The message speaks of the photo's own source, not of a made-up one.
  if (!connector) return fail(assetID, sourceKind, std::make_exception_ptr(ConnectorError::notAuthorized()));
  tasks_.run([this, assetID, connector, remoteID = asset.remoteID](std::stop_token stop) -> std::function<void()> {
    // Taken before the try block, so that the failure closure can name the service.
    const auto kind = connector->kind();
    try {
      auto file = connector->original(remoteID, stop);
      // Thrown so that a file of the wrong type takes the same way to the alert as a failed fetch.
      if (!isPhotoFile(file)) throw ConnectorError::unsupportedFormat();
      return [this, assetID, file] {
        if (dependencies_.desktop) dependencies_.desktop->openFile(file);
        finish(assetID);
      };
    } catch (...) {
      // The exception is kept in the closure, because alerts and signInRefused belong to the main
      // thread.
      return [this, assetID, kind, error = std::current_exception()] {
        if (isNotAuthorized(error) && dependencies_.signInRefused) dependencies_.signInRefused(kind);
        fail(assetID, kind, error);
      };
    }
  });
}

void Originals::finish(std::int64_t assetID) {
  // Observers are told only if the photo was really listed.
  if (opening_.erase(assetID) > 0) notify(Property::opening);
}

void Originals::fail(std::int64_t assetID, SourceKind kind, std::exception_ptr error) {
  context_.showAlert(kTitle, userMessage(error, kind));
  finish(assetID);
}

}  // namespace pelvaro
