#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Connectors/DropboxAuth.h"
#include "MockGoogleDrive.h"
#include "MockHttpServer.h"
#include "ModelFixture.h"
#include "Platform/Http/LoopbackListener.h"
#include "Platform/Paths.h"
#include "Platform/SecretStore.h"
#include "PrivateKeyring.h"

namespace pelvaro::testing {

// The user's browser during a sign-in: it follows the authorization page back
// to the redirect address with a code, a refusal, or not at all.
class Browser {
 public:
  enum class Answer { code, refuse, ignore };

  ~Browser() { join(); }

  void open(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    const auto items = parseRequestTarget(url.substr(url.find('/', url.find("//") + 2)))->queryItems;
    const auto value = [&](const char* name) { return DropboxAuth::queryValue(name, items).value_or(""); };
    std::string redirect = value("redirect_uri") + "?state=" + value("state");
    switch (answer) {
      case Answer::code:
        redirect += "&code=code-" + std::to_string(opened_.size());
        break;
      case Answer::refuse:
        redirect += "&error=access_denied&error_description=Nein+danke";
        break;
      case Answer::ignore:
        return;
    }
    threads_.emplace_back([redirect] {
      try {
        HttpClient().send({.url = redirect}, {});
      } catch (const std::exception&) {
        // The sign-in was stopped before the browser came back.
      }
    });
  }
  std::size_t openedCount() {
    std::lock_guard lock(mutex_);
    return opened_.size();
  }
  void join() {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    threads.clear();
  }

  std::atomic<Answer> answer = Answer::code;

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::jthread> threads_;
};

inline std::uint16_t freePort() { return LoopbackListener(0).port(); }

// A model whose Dropbox, Google Drive and OneDrive live on one mock server (the
// Drive API under "/drive/v3/", Graph at its root), with the real secret store
// of the private keyring session under a service of the test's own.
class AccountsTest : public ModelTest {
 protected:
  void SetUp() override { PELVARO_NEEDS_PRIVATE_KEYRING(); }
  ~AccountsTest() override {
    if (!inPrivateKeyringSession()) return;
    for (const char* account : {"dropbox", "google", "microsoft"}) secrets_->remove(account);
  }

  static Configuration configuration() {
    return Configuration(nlohmann::json{
        {"DropboxClientID", " dbx-key\t"}, {"GoogleClientID", "google-id"}, {"MicrosoftClientID", "microsoft-id"}});
  }

  Library::Environment accountsEnvironment(Configuration config = configuration()) {
    auto env = environment();
    env.configuration = std::move(config);
    auto& accounts = env.accounts;
    accounts.secrets = secrets_;
    accounts.openURL = [this](const std::string& url) { browser_.open(url); };
    accounts.activate = [this] { ++activations_; };
    const auto origin = server().origin();
    accounts.dropbox = DropboxEndpoints{origin, origin, origin, origin, dropboxPort_};
    accounts.googleDrive = drive_.endpoints();
    accounts.graphOrigin = origin;
    accounts.provider = [this, origin](SourceKind kind, const Configuration& configuration) {
      auto provider = kind == SourceKind::googleDrive ? OAuthProvider::google(configuration)
                                                      : OAuthProvider::microsoft(configuration);
      if (provider) {
        provider->authorizeURL = origin + "/authorize";
        provider->tokenURL = origin + (kind == SourceKind::googleDrive ? "/google/token" : "/microsoft/token");
        provider->redirectHost = "127.0.0.1";
        provider->redirectPort = kind == SourceKind::googleDrive ? googlePort_ : microsoftPort_;
      }
      return provider;
    };
    return env;
  }

  MockHttpServer& server() { return drive_.server; }
  std::optional<std::string> stored(const std::string& account) { return secrets_->read(account); }
  void store(const std::string& account, const std::string& json) {
    secrets_->save(account, json, "Pelvaro – " + account);
  }

  // Runs the main thread until `done` holds, looking again every 20 ms: what it
  // waits for may happen on another thread without a task for the main thread.
  void runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!executor_.runUntil(done, std::chrono::milliseconds(20)))
      // Ends the test: what follows relies on it.
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("timed out");
  }

  // Dropbox answers for the account "Anna" with one folder "/Fotos" (id "id:fotos") of one photo.
  void serveDropbox(const std::string& refreshToken = "dbx-refresh") {
    server().route("POST", "/oauth2/token", [refreshToken](const RecordedRequest& request) {
      if (request.body.find("grant_type=refresh_token") != std::string::npos)
        return MockResponse::json(200, R"({"access_token":"dbx-access","expires_in":14400})");
      return MockResponse::json(
          200,
          nlohmann::json{{"access_token", "dbx-access"}, {"refresh_token", refreshToken}, {"account_id", "dbid:anna"}}
              .dump());
    });
    server().route("POST", "/2/users/get_current_account",
                   MockResponse::json(200, R"({"name":{"display_name":"Anna"}})"));
    server().route("POST", "/2/files/get_metadata", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return dropboxFolder_;
    });
    server().route("POST", "/2/files/list_folder",
                   MockResponse::json(200, nlohmann::json{{"entries",
                                                           {{{".tag", "file"},
                                                             {"id", "id:a"},
                                                             {"name", "a.jpg"},
                                                             {"path_display", "/Fotos/a.jpg"},
                                                             {"rev", "r1"},
                                                             {"content_hash", "h1"},
                                                             {"client_modified", "2023-01-02T03:04:05Z"}}}},
                                                          {"cursor", "cursor-1"},
                                                          {"has_more", false}}
                                               .dump()));
    server().route("POST", "/2/files/list_folder/continue",
                   MockResponse::json(200, R"({"entries":[],"cursor":"cursor-2","has_more":false})"));
    // Nothing changes: the long poll waits until it is stopped.
    server().route("POST", "/2/files/list_folder/longpoll", MockResponse{.delay = std::chrono::hours(1)});
  }
  void setDropboxFolder(MockResponse answer) {
    std::lock_guard lock(mutex_);
    dropboxFolder_ = std::move(answer);
  }

  std::shared_ptr<SecretStore> secrets_ = SecretStore::system("de.brumsted.pelvaro.test-" + paths::randomUUID());
  MockGoogleDrive drive_;
  Browser browser_;
  int activations_ = 0;
  std::uint16_t dropboxPort_ = freePort();
  std::uint16_t googlePort_ = freePort();
  std::uint16_t microsoftPort_ = freePort();

 private:
  std::mutex mutex_;
  MockResponse dropboxFolder_ =
      MockResponse::json(200, R"({".tag":"folder","id":"id:fotos","name":"Fotos","path_display":"/Fotos"})");
};

}  // namespace pelvaro::testing
