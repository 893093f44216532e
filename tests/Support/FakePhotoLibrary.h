/*
 * Keeps photos, albums and a numbered change history in memory and answers photo library calls
 * from them, so tests can steer failures, cloud access and timing. Edits change the content and
 * append to the history under one mutex, then call the observers after releasing it. Each data
 * request gets its own thread, which delivers chunks and finishes with one completion call; tests
 * pause, resume, cancel and await these threads through a shared condition variable. Observers
 * have a mutex of their own, which lets them read the library while being notified.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/ImageServices.h"
#include "Platform/PhotoLibrary.h"

namespace pelvaro::testing {

// One stored piece of a fake photo with its bytes.
struct FakeResource {
  PhotoResourceType type = PhotoResourceType::photo;
  std::string filename;
  std::vector<std::uint8_t> data;
  bool reportsSize = true;  // the library knows the file size
};

// One asset of the fake library. Images are made from the first resource
// that decodes, the edited rendition first.
struct FakePhoto {
  PhotoAsset asset;
  std::vector<FakeResource> resources;
  bool onlyInCloud = false;                     // no local copy: needs network access
  bool hasLocalPreview = false;                 // a small local image even when only in the cloud
  bool visible = true;                          // false: hidden from the app by limited access
  std::optional<std::string> imageError;        // the image request reports this
  std::optional<std::string> downloadError;     // writing and streaming the data fail with this
  std::optional<std::size_t> streamFailsAfter;  // streaming fails after this many bytes
};

// A complete photo library in memory: change history with tokens that expire,
// hidden and video assets, assets only in the cloud, streamed data in chunks on
// threads of its own, albums and change observers. Every change notifies the
// observers on the calling thread.
class FakePhotoLibrary final : public PhotoLibrary {
 public:
  // The arguments of one requestImage call, kept even when the call fails.
  struct ImageRequest {
    std::string localIdentifier;
    int targetSide = 0;
    bool networkAccessAllowed = false;
  };

  // Cancels every stream and lifts the hold, so that no thread stays asleep in its wait, and then
  // joins them all while the members still exist.
  ~FakePhotoLibrary() override {
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, request] : streams_) request.cancelled = true;
      holdAfter_.reset();
    }
    streamed_.notify_all();
    // The threads are joined when this local vector goes out of scope, after the lock is released.
    // Joining under the lock would deadlock, as a stream needs mutex_ to finish.
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
  }

  // --- The library's content and history

  void setAuthorization(PhotoLibraryAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // What the next requestAuthorization answers (and then reports).
  void setAnswerToRequest(PhotoLibraryAuthorizationStatus answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }

  void add(FakePhoto photo) {
    // Copied first, because the photo is moved away before the change is recorded.
    const std::string id = photo.asset.localIdentifier;
    {
      std::lock_guard lock(mutex_);
      photos_.push_back(std::move(photo));
      record({{id}, {}, {}});
    }
    // Called without mutex_, since an observer that reads the library would otherwise deadlock.
    notify();
  }
  template <class Edit>
  void update(const std::string& id, Edit edit) {
    {
      std::lock_guard lock(mutex_);
      // The edit runs under mutex_ and must not call back into the library. An unknown id throws
      // here, before anything is recorded or notified.
      edit(*find(id));
      record({{}, {id}, {}});
    }
    notify();
  }
  void remove(const std::string& id) {
    {
      std::lock_guard lock(mutex_);
      // An id that is not present removes nothing, but the deletion is still recorded and the
      // observers are still called.
      std::erase_if(photos_, [&](const FakePhoto& p) { return p.asset.localIdentifier == id; });
      record({{}, {}, {id}});
    }
    notify();
  }
  // A change whose asset details the library cannot give.
  void addChangeWithoutDetails() {
    // The observers are not called here; the change shows up at the next fetch.
    std::lock_guard lock(mutex_);
    history_.push_back(Change{++sequence_, {}, true});
  }
  // Forgets the history so far: every earlier token has expired.
  void expireHistory() {
    std::lock_guard lock(mutex_);
    history_.clear();
    // The current token stays valid: with sequence_ at 5, token 5 yields an empty list and token 4
    // counts as expired.
    oldestKnown_ = sequence_;
  }
  // The next fetch of persistent changes fails with this error.
  void failNextChangeFetch(PhotoLibraryError error) {
    std::lock_guard lock(mutex_);
    nextFetchError_ = std::move(error);
  }
  void addAlbum(PhotoAlbum album, std::vector<std::string> members) {
    // Albums do not enter the change history, and members may name photos that do not exist;
    // fetching skips those.
    std::lock_guard lock(mutex_);
    albums_.emplace_back(std::move(album), std::move(members));
  }

  // --- Streamed data

  // Chunk size of streamed data.
  void setChunkSize(std::size_t bytes) {
    // Must be above zero, or a stream would deliver empty chunks forever without advancing.
    std::lock_guard lock(mutex_);
    chunkSize_ = bytes;
  }
  // Streams pause once this many bytes were delivered, until resumeStreams or a cancel.
  void holdStreamsAfter(std::size_t bytes) {
    // The limit is tested before each chunk and does not cut one short: with chunks of 65536 and a
    // limit of 100000, a stream pauses at 131072.
    std::lock_guard lock(mutex_);
    holdAfter_ = bytes;
  }
  void resumeStreams() {
    {
      std::lock_guard lock(mutex_);
      holdAfter_.reset();
    }
    streamed_.notify_all();
  }
  // Blocks until some stream has delivered at least `bytes` and is held or ended.
  void waitUntilStreamed(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    // Compares with the furthest offset any single stream has reached so far. It is neither summed
    // over streams nor reset, so an earlier stream can already satisfy a later wait.
    streamed_.wait(lock, [&] { return deliveredMax_ >= bytes; });
  }
  // Blocks until `count` streams were requested.
  void waitUntilRequested(RequestID count) {
    std::unique_lock lock(mutex_);
    // Request numbers count up from 1, so the last one is also the number of requests, including
    // those that failed at once.
    streamed_.wait(lock, [&] { return lastRequest_ >= count; });
  }
  // Blocks until every stream has ended and returns the requests that were
  // asked to stop (also after they ended).
  std::vector<RequestID> finishStreams() {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    // Joins the threads, with mutex_ free so that they can finish. A stream that is still held
    // keeps this waiting until it is resumed or cancelled.
    threads.clear();
    std::lock_guard lock(mutex_);
    std::vector<RequestID> cancelled;
    // Entries outlive their streams, which is why a cancel that came too late is still listed. The
    // ids come in ascending order.
    for (const auto& [id, request] : streams_)
      if (request.cancelled) cancelled.push_back(id);
    return cancelled;
  }

  // --- What was asked

  std::vector<ImageRequest> imageRequests() const {
    std::lock_guard lock(mutex_);
    return imageRequests_;
  }
  // Transfers from the cloud (images, written and streamed data).
  int downloads() const { return downloads_; }
  std::size_t observerCount() const {
    std::lock_guard lock(observerMutex_);
    return observers_.size();
  }

  // --- PhotoLibrary

  PhotoLibraryAuthorizationStatus authorizationStatus() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  PhotoLibraryAuthorizationStatus requestAuthorization() override {
    std::lock_guard lock(mutex_);
    status_ = answer_;
    return status_;
  }

  PhotoChangeToken currentChangeToken() const override {
    std::lock_guard lock(mutex_);
    return tokenFor(sequence_);
  }

  std::vector<PhotoPersistentChange> fetchPersistentChanges(const PhotoChangeToken& token) const override {
    std::lock_guard lock(mutex_);
    if (nextFetchError_) {
      // Copied and cleared before the throw, so that just one fetch fails and the next works
      // again.
      PhotoLibraryError error = *nextFetchError_;
      nextFetchError_.reset();
      throw error;
    }
    // A token of the wrong length, from before the forgotten history or from ahead of the current
    // state is reported as expired in each case.
    const auto since = sequenceOf(token);
    if (!since || *since < oldestKnown_ || *since > sequence_)
      throw PhotoLibraryError(PhotoLibraryError::changeTokenExpired, "Der Änderungsstand ist abgelaufen.");
    std::vector<PhotoPersistentChange> changes;
    for (const auto& change : history_) {
      // The token's own change is already known to the caller: with changes 1 to 3 and token 2,
      // only change 3 is returned.
      if (change.sequence <= *since) continue;
      if (change.detailsUnavailable) {
        // Each entry carries its own token, from which a later fetch can go on, even if its
        // details are unavailable.
        changes.emplace_back(tokenFor(change.sequence),
                             PhotoLibraryError(PhotoLibraryError::changeDetailsUnavailable,
                                               "Die Änderungsdetails sind nicht verfügbar."));
      } else {
        changes.emplace_back(tokenFor(change.sequence), change.details);
      }
    }
    return changes;
  }

  std::vector<PhotoAsset> fetchAssets(PhotoMediaType mediaType) const override {
    std::lock_guard lock(mutex_);
    std::vector<PhotoAsset> assets;
    for (const auto& photo : photos_)
      if (photo.visible && !photo.asset.isHidden && photo.asset.mediaType == mediaType) assets.push_back(photo.asset);
    // Undated assets first, otherwise in the order they were added.
    std::stable_sort(assets.begin(), assets.end(),
                     [](const PhotoAsset& a, const PhotoAsset& b) { return a.creationDate < b.creationDate; });
    return assets;
  }
  std::vector<PhotoAsset> fetchAssets(const std::vector<std::string>& localIdentifiers) const override {
    // Unlike the other two overloads, this one also returns hidden assets. The result follows the
    // library's order, not that of the ids; unknown ids are left out, and repeated ones give one
    // asset.
    std::lock_guard lock(mutex_);
    std::vector<PhotoAsset> assets;
    for (const auto& photo : photos_)
      if (photo.visible && std::ranges::find(localIdentifiers, photo.asset.localIdentifier) != localIdentifiers.end())
        assets.push_back(photo.asset);
    return assets;
  }
  std::vector<PhotoAsset> fetchAssets(const PhotoAlbum& album, PhotoMediaType mediaType) const override {
    std::lock_guard lock(mutex_);
    std::vector<PhotoAsset> assets;
    for (const auto& [candidate, members] : albums_) {
      if (candidate.localIdentifier != album.localIdentifier) continue;
      // Keeps the order of the album's member list, without sorting by date.
      for (const auto& id : members) {
        const FakePhoto* photo = findOrNull(id);
        if (photo && photo->visible && !photo->asset.isHidden && photo->asset.mediaType == mediaType)
          assets.push_back(photo->asset);
      }
    }
    return assets;
  }
  std::vector<PhotoAlbum> fetchAlbums() const override {
    std::lock_guard lock(mutex_);
    std::vector<PhotoAlbum> albums;
    for (const auto& entry : albums_) albums.push_back(entry.first);
    return albums;
  }
  std::vector<PhotoAssetResource> resources(const std::string& localIdentifier) const override {
    std::lock_guard lock(mutex_);
    std::vector<PhotoAssetResource> resources;
    // An unknown id gives an empty list. Listing needs no network, even for a photo that is only
    // in the cloud.
    if (const FakePhoto* photo = findOrNull(localIdentifier)) {
      for (const auto& resource : photo->resources)
        resources.push_back(PhotoAssetResource{
            localIdentifier, resource.type, resource.filename,
            resource.reportsSize ? std::optional<std::int64_t>(static_cast<std::int64_t>(resource.data.size()))
                                 : std::nullopt});
    }
    return resources;
  }

  PhotoImageResult requestImage(const std::string& localIdentifier, int targetSide, bool networkAccessAllowed,
                                std::stop_token) override {
    // Filled under the lock and decoded after it, so slow image work does not block the streams or
    // other callers.
    std::vector<std::uint8_t> source;
    {
      std::lock_guard lock(mutex_);
      // Recorded before any check, so refused and failed requests are counted as well.
      imageRequests_.push_back(ImageRequest{localIdentifier, targetSide, networkAccessAllowed});
      const FakePhoto* photo = findOrNull(localIdentifier);
      if (!photo) return {std::nullopt, PhotoLibraryError(-1, "Das Foto gibt es nicht."), false};
      if (photo->imageError) return {std::nullopt, PhotoLibraryError(-1, *photo->imageError), false};
      if (photo->onlyInCloud && !photo->hasLocalPreview) {
        // Neither image nor error: the flag alone says that the photo would have to come from the
        // cloud.
        if (!networkAccessAllowed) return {std::nullopt, std::nullopt, true};
        // A photo with a local preview never gets here, so its images do not count as downloads,
        // even with network access allowed.
        ++downloads_;
      }
      source = imageSource(*photo);
    }
    return {ImageServices::thumbnail(source, targetSide, ThumbnailOrigin::decodeImage), std::nullopt, false};
  }

  void writeResourceData(const PhotoAssetResource& resource, const std::filesystem::path& file,
                         bool networkAccessAllowed, std::stop_token) override {
    std::vector<std::uint8_t> data;
    {
      std::lock_guard lock(mutex_);
      // Throws before the file is opened, so a refused transfer leaves an existing file untouched.
      data = transferable(resource, networkAccessAllowed);
    }
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw PhotoLibraryError(-1, "Die Datei ließ sich nicht schreiben.");
  }

  RequestID requestResourceData(const PhotoAssetResource& resource, bool networkAccessAllowed, DataHandler onData,
                                CompletionHandler onCompletion) override {
    // Declared before the lock and therefore destroyed after it: the waiting threads are woken
    // once mutex_ is free again.
    struct NotifyAfterwards {
      std::condition_variable& requested;
      ~NotifyAfterwards() { requested.notify_all(); }
    } notifyAfterwards{streamed_};
    std::lock_guard lock(mutex_);
    const RequestID id = ++lastRequest_;
    // Creates the entry before the thread starts, so that a cancel finds the request from the
    // beginning.
    streams_[id];
    std::vector<std::uint8_t> data;
    std::optional<PhotoLibraryError> failure;
    std::optional<std::size_t> failsAfter;
    try {
      data = transferable(resource, networkAccessAllowed);
      // Cannot be null, as transferable has just found the same photo under the same lock.
      failsAfter = findOrNull(resource.assetLocalIdentifier)->streamFailsAfter;
    } catch (const PhotoLibraryError& error) {
      // Errors are not thrown to the caller; they reach the completion handler on the stream's
      // thread, with no data before them.
      failure = error;
    }
    // The new thread needs mutex_ first, so no handler runs before this method has released it.
    threads_.emplace_back(
        [this, id, data = std::move(data), failure, failsAfter, onData = std::move(onData),
         onCompletion = std::move(onCompletion)] { stream(id, data, failure, failsAfter, onData, onCompletion); });
    return id;
  }

  void cancelDataRequest(RequestID request) override {
    {
      std::lock_guard lock(mutex_);
      const auto found = streams_.find(request);
      if (found == streams_.end()) return;
      // Only sets the mark and does not wait. A chunk being delivered right now still arrives; the
      // thread stops before the next one.
      found->second.cancelled = true;
    }
    streamed_.notify_all();
  }

  ObserverID registerChangeObserver(std::function<void()> onChange) override {
    std::lock_guard lock(observerMutex_);
    observers_.emplace(++lastObserver_, std::move(onChange));
    return lastObserver_;
  }
  void unregisterChangeObserver(ObserverID observer) override {
    std::lock_guard lock(observerMutex_);
    observers_.erase(observer);
  }

 private:
  struct Change {
    std::uint64_t sequence = 0;
    PhotoAssetChangeDetails details;
    bool detailsUnavailable = false;
  };
  struct Stream {
    bool cancelled = false;
  };

  // Writes the number as eight bytes, highest first: 258 becomes six zero bytes, then 1 and 2.
  static PhotoChangeToken tokenFor(std::uint64_t sequence) {
    PhotoChangeToken token;
    for (int shift = 56; shift >= 0; shift -= 8) token.value.push_back(static_cast<std::uint8_t>(sequence >> shift));
    return token;
  }
  static std::optional<std::uint64_t> sequenceOf(const PhotoChangeToken& token) {
    if (token.value.size() != 8) return std::nullopt;
    std::uint64_t sequence = 0;
    for (const auto byte : token.value) sequence = (sequence << 8) | byte;
    return sequence;
  }

  // The caller holds mutex_. Numbers start at 1, so a token of 0 stands for the state before any
  // change.
  void record(PhotoAssetChangeDetails details) { history_.push_back(Change{++sequence_, std::move(details), false}); }

  void notify() {
    // Held during the callbacks, so an observer must not register or unregister from inside its
    // call, which would deadlock. In return, no callback is still running once unregistering from
    // another thread has returned.
    std::lock_guard lock(observerMutex_);
    for (const auto& [id, onChange] : observers_) onChange();
  }

  // The caller holds mutex_; the pointer is good only until photos_ changes.
  FakePhoto* find(const std::string& id) {
    for (auto& photo : photos_)
      if (photo.asset.localIdentifier == id) return &photo;
    throw std::logic_error("unknown fake photo " + id);
  }
  const FakePhoto* findOrNull(const std::string& id) const {
    for (const auto& photo : photos_)
      if (photo.asset.localIdentifier == id) return &photo;
    return nullptr;
  }

  static std::vector<std::uint8_t> imageSource(const FakePhoto& photo) {
    // Chooses by type alone, without trying to decode. The outer loop runs over the types, so the
    // full-size rendition wins even if it is stored after the original; without either, the first
    // resource is taken.
    for (const auto type : {PhotoResourceType::fullSizePhoto, PhotoResourceType::photo})
      for (const auto& resource : photo.resources)
        if (resource.type == type) return resource.data;
    return photo.resources.empty() ? std::vector<std::uint8_t>{} : photo.resources.front().data;
  }

  // The resource's bytes as a transfer gets them; under mutex_.
  std::vector<std::uint8_t> transferable(const PhotoAssetResource& resource, bool networkAccessAllowed) {
    const FakePhoto* photo = findOrNull(resource.assetLocalIdentifier);
    if (!photo) throw PhotoLibraryError(-1, "Das Foto gibt es nicht.");
    if (photo->downloadError) throw PhotoLibraryError(-1, *photo->downloadError);
    if (photo->onlyInCloud) {
      if (!networkAccessAllowed) throw PhotoLibraryError(-1, "Das Foto liegt nur in iCloud.");
      // Counted before the resource is looked up, so asking for a missing resource of a cloud
      // photo counts too.
      ++downloads_;
    }
    for (const auto& stored : photo->resources)
      if (stored.type == resource.type && stored.filename == resource.originalFilename) return stored.data;
    throw PhotoLibraryError(-1, "Die Ressource gibt es nicht.");
  }

  void stream(RequestID id, const std::vector<std::uint8_t>& data, std::optional<PhotoLibraryError> failure,
              std::optional<std::size_t> failsAfter, const DataHandler& onData, const CompletionHandler& onCompletion) {
    std::size_t offset = 0;
    // With a failure after 100 bytes but only 70 bytes of data, all 70 are delivered and the
    // stream still fails.
    const std::size_t end = failsAfter ? std::min(*failsAfter, data.size()) : data.size();
    // An error from the request itself takes precedence over the simulated break.
    if (failsAfter && !failure) failure = PhotoLibraryError(-1, "Die Übertragung brach ab.");
    for (;;) {
      std::size_t chunk = 0;
      {
        std::unique_lock lock(mutex_);
        // A stream whose data ends exactly at the hold limit also waits here, and completes only
        // after being resumed or cancelled.
        streamed_.wait(lock, [&] { return streams_[id].cancelled || !holdAfter_ || offset < *holdAfter_; });
        if (streams_[id].cancelled) break;
        if (offset >= end) break;
        chunk = std::min(chunkSize_, end - offset);
      }
      // Called without mutex_, so the handler may cancel its own request.
      onData(std::span(data).subspan(offset, chunk));
      offset += chunk;
      {
        std::lock_guard lock(mutex_);
        // Raised only after the handler has returned, so whoever waits for this many bytes knows
        // they have been processed.
        deliveredMax_ = std::max(deliveredMax_, offset);
      }
      streamed_.notify_all();
    }
    bool cancelled = false;
    {
      std::lock_guard lock(mutex_);
      // Read again, because a cancel may have arrived after the loop ended. It then replaces
      // success or any other failure.
      cancelled = streams_[id].cancelled;
    }
    if (cancelled) {
      onCompletion(PhotoLibraryError(3072, "Der Vorgang wurde abgebrochen."));
    } else {
      onCompletion(failure);
    }
  }

  mutable std::mutex mutex_;
  // Shared by held streams and by tests waiting for bytes or requests, so every signal has to wake
  // all waiters.
  std::condition_variable streamed_;
  PhotoLibraryAuthorizationStatus status_ = PhotoLibraryAuthorizationStatus::authorized;
  PhotoLibraryAuthorizationStatus answer_ = PhotoLibraryAuthorizationStatus::authorized;
  std::vector<FakePhoto> photos_;
  std::vector<Change> history_;
  std::uint64_t sequence_ = 0;
  std::uint64_t oldestKnown_ = 0;
  // Mutable because the const fetch clears it.
  mutable std::optional<PhotoLibraryError> nextFetchError_;
  std::vector<std::pair<PhotoAlbum, std::vector<std::string>>> albums_;
  std::vector<ImageRequest> imageRequests_;
  // Atomic, as downloads() reads it without taking mutex_.
  std::atomic<int> downloads_ = 0;
  std::size_t chunkSize_ = 64 * 1024;
  std::optional<std::size_t> holdAfter_;
  std::size_t deliveredMax_ = 0;
  RequestID lastRequest_ = 0;
  std::map<RequestID, Stream> streams_;
  std::vector<std::jthread> threads_;

  mutable std::mutex observerMutex_;
  std::map<ObserverID, std::function<void()>> observers_;
  ObserverID lastObserver_ = 0;
};

}  // namespace pelvaro::testing
