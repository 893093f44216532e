#include "Platform/Http/HttpClient.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include "Platform/Cancellation.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/RedirectPolicy.h"
#include "Platform/Http/Url.h"

namespace pelvaro {

namespace {

constexpr int kMaxRedirects = 10;
using Clock = std::chrono::steady_clock;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where a body goes: memory, or a file that is emptied again for every answer
// of a redirect chain.
class BodySink {
 public:
  explicit BodySink(std::string* memory) : memory_(memory) {}
  explicit BodySink(int fd) : fd_(fd) {}

  void restart() {
    size_ = 0;
    if (memory_) memory_->clear();
    if (fd_ >= 0 && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)) failed_ = true;
  }
  bool append(const char* data, std::size_t size) {
    size_ += static_cast<std::int64_t>(size);
    if (memory_) {
      memory_->append(data, size);
      return true;
    }
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        failed_ = true;
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }
  bool failed() const { return failed_; }
  // Bytes of the current answer's body.
  std::int64_t size() const { return size_; }

 private:
  std::string* memory_ = nullptr;
  int fd_ = -1;
  bool failed_ = false;
  std::int64_t size_ = 0;
};

// State of one transfer, seen by curl's callbacks on the calling thread.
struct Transfer {
  BodySink* sink;
  std::int64_t maxBodySize;
  HttpHeaders headers;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastCount = 0;
  const HttpClient::DownloadProgress* progress = nullptr;
  bool tooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  transfer->lastActivity = Clock::now();
  const std::size_t length = size * count;
  // Checked before the bytes are kept: an endless answer never outgrows the limit.
  if (transfer->sink->size() + static_cast<std::int64_t>(length) > transfer->maxBodySize) {
    transfer->tooLarge = true;
    return 0;
  }
  return transfer->sink->append(data, length) ? length : 0;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  transfer->lastActivity = Clock::now();
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer (after "100 Continue") starts with an empty set of fields.
    transfer->headers = HttpHeaders();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer->headers.add(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

int onProgress(void* context, curl_off_t expected, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(context);
  // An announced length over the limit ends the call before the body comes.
  if (expected > transfer->maxBodySize) {
    transfer->tooLarge = true;
    return 1;
  }
  if (downloaded + uploaded != transfer->lastCount) {
    transfer->lastCount = downloaded + uploaded;
    transfer->lastActivity = Clock::now();
    if (transfer->progress && *transfer->progress) (*transfer->progress)(downloaded, expected);
  }
  return 0;
}

// The minimum transfer speed, checked once per window of the limits.
class SpeedFloor {
 public:
  explicit SpeedFloor(const HttpLimits& limits)
      : bytesPerWindow_(limits.minimumSpeed * std::chrono::duration<double>(limits.speedWindow).count()),
        window_(limits.speedWindow),
        windowEnd_(limits.minimumSpeed > 0 ? Clock::now() + window_ : Clock::time_point::max()) {}

  // Whether the window that ended by `now` moved too few of the `count` bytes
  // so far; starts the next window otherwise. Until the first byte moves, the
  // wait for the server is the idle time-out's to judge.
  bool tooSlow(Clock::time_point now, curl_off_t count) {
    if (now < windowEnd_) return false;
    if (count > 0 && static_cast<double>(count - countAtStart_) < bytesPerWindow_) return true;
    countAtStart_ = count;
    windowEnd_ = now + window_;
    return false;
  }
  Clock::time_point nextCheck() const { return windowEnd_; }

 private:
  double bytesPerWindow_;
  Clock::duration window_;
  Clock::time_point windowEnd_;
  curl_off_t countAtStart_ = 0;
};

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Keeps an easy handle inside a multi handle for the lifetime of a scope.
class MultiMembership {
 public:
  MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) { curl_multi_add_handle(multi, easy); }
  ~MultiMembership() { curl_multi_remove_handle(multi_, easy_); }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

}  // namespace

struct HttpClient::Shared {
  explicit Shared(Options chosen) : options(chosen) {
    initialiseCurlOnce();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* context) {
    static_cast<Shared*>(context)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* context) {
    static_cast<Shared*>(context)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // A turn among the requests to one host.
  class HostSlot {
   public:
    HostSlot(Shared& shared, std::string host, Clock::time_point deadline, std::stop_token stop)
        : shared_(shared), host_(std::move(host)) {
      std::unique_lock lock(shared_.slotsMutex);
      const auto free = [&] { return shared_.busy[host_] < shared_.options.maxRequestsPerHost; };
      const bool turn = deadline == Clock::time_point::max() ? shared_.slotFreed.wait(lock, stop, free)
                                                             : shared_.slotFreed.wait_until(lock, stop, deadline, free);
      if (!turn) {
        if (stop.stop_requested()) throw CancellationError();
        throw HttpError(HttpError::Code::timedOut);
      }
      ++shared_.busy[host_];
    }
    ~HostSlot() {
      {
        std::lock_guard lock(shared_.slotsMutex);
        if (--shared_.busy[host_] == 0) shared_.busy.erase(host_);
      }
      shared_.slotFreed.notify_all();
    }
    HostSlot(const HostSlot&) = delete;
    HostSlot& operator=(const HostSlot&) = delete;

   private:
    Shared& shared_;
    std::string host_;
  };

  HttpResponse run(const HttpRequest& request, BodySink& sink, std::stop_token stop,
                   const DownloadProgress* progress = nullptr);
  HttpResponse transfer(const HttpRequest& request, BodySink& sink, Clock::time_point deadline, std::stop_token stop,
                        const DownloadProgress* progress);

  Options options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // curl's shared caches, one lock per kind
  std::mutex slotsMutex;                              // guards busy
  std::condition_variable_any slotFreed;
  std::map<std::string, std::size_t> busy;
};

HttpResponse HttpClient::Shared::run(const HttpRequest& request, BodySink& sink, std::stop_token stop,
                                     const DownloadProgress* progress) {
  const auto deadline =
      request.limits.deadline.count() > 0 ? Clock::now() + request.limits.deadline : Clock::time_point::max();
  HttpRequest current = request;
  for (int hop = 0;; ++hop) {
    HttpResponse response = transfer(current, sink, deadline, stop, progress);
    if (hop == kMaxRedirects || !isRedirectStatus(response.status)) return response;
    const auto location = response.headers.get("Location");
    auto next = location ? redirectedRequest(request, current, response.status, *location) : std::nullopt;
    if (!next) return response;
    current = std::move(*next);
  }
}

HttpResponse HttpClient::Shared::transfer(const HttpRequest& request, BodySink& sink, Clock::time_point deadline,
                                          std::stop_token stop, const DownloadProgress* progress) {
  throwIfCancelled(stop);
  const auto origin = originOf(request.url);
  if (!origin) throw HttpError(HttpError::Code::other, "Die Adresse der Anfrage ist ungültig.");
  HostSlot slot(*this, origin->host, deadline, stop);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw HttpError(HttpError::Code::other);
  sink.restart();
  const HttpLimits& limits = request.limits;
  Transfer state{&sink, limits.maxBodySize, {}, Clock::now(), 0, progress};

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto appendHeader = [&](const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (!extended) throw std::bad_alloc();
    (void)headers.release();
    headers.reset(extended);
  };
  appendHeader("Expect:");
  // curl would announce a form for every POST; a request that names no type
  // (a POST without body) sends none.
  if (request.method != "GET" && request.method != "HEAD" && !request.headers.get("Content-Type"))
    appendHeader("Content-Type:");
  for (const auto& field : request.headers.fields())
    appendHeader(field.value.empty() ? field.name + ";" : field.name + ": " + field.value);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  MultiMembership membership(multi.get(), h);
  // Wakes curl_multi_poll at once, so a silent server never delays the stop.
  std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });

  CURLcode result = CURLE_OK;
  SpeedFloor floor(limits);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) throw HttpError(HttpError::Code::other);
    if (running == 0) {
      int pending = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &pending))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      break;
    }
    throwIfCancelled(stop);
    const auto now = Clock::now();
    const auto idle = now - state.lastActivity;
    if (idle >= request.timeout) throw HttpError(HttpError::Code::timedOut);
    if (now >= deadline || floor.tooSlow(now, state.lastCount)) throw HttpError(HttpError::Code::tooSlow);
    const auto left = std::min({request.timeout - idle, deadline - now, floor.nextCheck() - now});
    const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left);
    const int waitMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(leftMs.count() + 1, 1, 1000));
    curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
  }
  throwIfCancelled(stop);
  if (state.tooLarge) throw HttpError(HttpError::Code::responseTooLarge);
  if (sink.failed()) throw HttpError(HttpError::Code::other, "Die Antwort konnte nicht gespeichert werden.");
  if (result != CURLE_OK) throw HttpError::fromCurlResult(result);

  HttpResponse response;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  response.headers = std::move(state.headers);
  response.url = request.url;
  return response;
}

HttpClient::HttpClient() : HttpClient(Options{}) {}
HttpClient::HttpClient(Options options) : shared_(std::make_unique<Shared>(options)) {}
HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) {
  std::string body;
  BodySink sink(&body);
  HttpResponse response = shared_->run(request, sink, stop);
  response.body = std::move(body);
  return response;
}

HttpDownload HttpClient::download(const HttpRequest& request, const std::filesystem::path& folder, std::stop_token stop,
                                  const DownloadProgress& progress) {
  std::string pattern = (folder / "download-XXXXXX").string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw HttpError(HttpError::Code::other, "Die Antwort konnte nicht gespeichert werden.");
  HttpResponse response;
  try {
    BodySink sink(fd);
    response = shared_->run(request, sink, stop, &progress);
  } catch (...) {
    ::close(fd);
    ::unlink(pattern.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(pattern.c_str());
    throw HttpError(HttpError::Code::other, "Die Antwort konnte nicht gespeichert werden.");
  }
  return {std::move(response), pattern};
}

}  // namespace pelvaro
