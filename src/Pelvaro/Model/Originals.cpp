#include "Pelvaro/Model/Originals.h"

#include <fstream>

#include "Connectors/LocalFolderConnector.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "Platform/ImageLibraries.h"

namespace pelvaro {

namespace {

constexpr auto kTitle = "Das Original ließ sich nicht öffnen";
// Enough for every signature the sniffer knows.
constexpr std::size_t kSniffedBytes = 64;

std::string lowercaseExtension(const std::filesystem::path& file) {
  auto extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

Originals::Originals(FeatureContext context, Dependencies dependencies)
    : context_(std::move(context)), dependencies_(std::move(dependencies)), tasks_(context_.executor) {}

bool Originals::isPhotoFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  if (!LocalFolderConnector::photoExtensions().contains(lowercaseExtension(file))) return false;
  std::ifstream stream(file, std::ios::binary);
  std::vector<std::uint8_t> bytes(kSniffedBytes);
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
  return imagelibraries::sniffFormat(bytes).has_value();
}

void Originals::openOriginal(std::int64_t assetID) {
  if (!context_.index || opening_.contains(assetID)) return;
  opening_.insert(assetID);
  notify(Property::opening);

  std::optional<Asset> asset;
  try {
    asset = context_.index->asset(assetID);
  } catch (...) {
    // Nothing is known of the photo's source.
    return fail(assetID, SourceKind::photoKit, std::current_exception());
  }
  if (!asset) return finish(assetID);
  auto connector = dependencies_.connector(asset->sourceID);
  if (!connector) {
    // The message speaks of the photo's own source, not of a made-up one.
    auto kind = SourceKind::photoKit;
    try {
      if (const auto source = context_.index->source(asset->sourceID)) kind = source->kind;
    } catch (const std::exception&) {
    }
    return fail(assetID, kind, std::make_exception_ptr(ConnectorError::notAuthorized()));
  }
  tasks_.run([this, assetID, connector, remoteID = asset->remoteID](std::stop_token stop) -> std::function<void()> {
    const auto kind = connector->kind();
    try {
      auto file = connector->original(remoteID, stop);
      if (!isPhotoFile(file)) throw ConnectorError::unsupportedFormat();
      return [this, assetID, file] {
        if (dependencies_.desktop) dependencies_.desktop->openFile(file);
        finish(assetID);
      };
    } catch (...) {
      return [this, assetID, kind, error = std::current_exception()] {
        if (isNotAuthorized(error) && dependencies_.signInRefused) dependencies_.signInRefused(kind);
        fail(assetID, kind, error);
      };
    }
  });
}

void Originals::finish(std::int64_t assetID) {
  if (opening_.erase(assetID) > 0) notify(Property::opening);
}

void Originals::fail(std::int64_t assetID, SourceKind kind, std::exception_ptr error) {
  context_.showAlert(kTitle, userMessage(error, kind));
  finish(assetID);
}

}  // namespace pelvaro
