#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "../../Model/AccountsFixture.h"
#include "Pelvaro/App/Accounts/FolderPickerView.h"

namespace pelvaro::testing {

// The pickers over a model in test mode whose Dropbox, Google Drive and
// OneDrive live on the mock server, signed in as a previous run left them.
class FolderPickerTest : public AccountsTest {
 protected:
  using Area = FolderPickerView::Area;

  // Stores the three sign-ins, serves their token refreshes and makes the model.
  Library& signedIn() {
    store("dropbox", R"({"refreshToken":"dbx-refresh"})");
    store("google", R"({"refreshToken":"g-refresh"})");
    store("microsoft", R"({"refreshToken":"m-refresh"})");
    server().route("POST", "/oauth2/token",
                   MockResponse::json(200, R"({"access_token":"dbx-access","expires_in":14400})"));
    server().route("POST", "/google/token",
                   MockResponse::json(200, R"({"access_token":"g-access","expires_in":3600})"));
    server().route("POST", "/microsoft/token",
                   MockResponse::json(200, R"({"access_token":"m-access","expires_in":3600})"));
    auto env = accountsEnvironment();
    env.testMode = true;
    library_ = makeLibrary(std::move(env));
    return *library_;
  }

  // Dropbox folders by path ("" is the root) with the names of their
  // subfolders; any other path is not found, "/Gesperrt" is refused as a
  // revoked sign-in. `slow` answers after 400 ms.
  void serveDropboxFolders(std::map<std::string, std::vector<std::string>> tree, const std::string& slow = "-") {
    server().route("POST", "/2/files/list_folder", [tree, slow](const RecordedRequest& request) {
      const std::string path = nlohmann::json::parse(request.body).value("path", "");
      if (path == "/Gesperrt")
        return MockResponse::json(
            401, R"({"error_summary":"invalid_access_token/..","error":{".tag":"invalid_access_token"}})");
      const auto found = tree.find(path);
      if (found == tree.end())
        return MockResponse::json(
            409, R"({"error_summary":"path/not_found/..","error":{".tag":"path","path":{".tag":"not_found"}}})");
      auto entries = nlohmann::json::array();
      for (const auto& name : found->second)
        entries.push_back(
            {{".tag", "folder"}, {"id", "id:" + name}, {"name", name}, {"path_display", path + "/" + name}});
      auto answer =
          MockResponse::json(200, nlohmann::json{{"entries", entries}, {"cursor", "c"}, {"has_more", false}}.dump());
      if (path == slow) answer.delay = std::chrono::milliseconds(400);
      return answer;
    });
  }

  template <class Picker>
  void show(Picker& picker) {
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
  }
  // Runs the main thread until the picker's load has ended.
  template <class Picker>
  void loaded(const Picker& picker) {
    runUntil([&] { return !picker.isLoading(); });
  }
  // Runs the main thread for a while, so that answers still under way arrive.
  void drain() {
    executor_.runUntil([] { return false; }, std::chrono::milliseconds(700));
  }

  // The names in the folder list, while it is what the folder area shows.
  static std::vector<std::string> shownFolders(const FolderPickerView& view) {
    std::vector<std::string> names;
    if (view.area() != Area::folders) return names;
    for (int row = 0; row < view.list()->count(); ++row) names.push_back(view.list()->item(row)->text().toStdString());
    return names;
  }
  static void openFolder(const FolderPickerView& view, const QString& name) {
    const auto found = view.list()->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    auto* list = view.list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.front()).center());
  }
  static void goUp(const FolderPickerView& view) { QTest::mouseClick(view.backButton(), Qt::LeftButton); }
  // At the root: opens "Langsam", whose subfolders are answered slowly, goes
  // back up at once and opens "Schnell"; then lets the slow answer arrive too.
  template <class Picker>
  void leaveSlowFolder(const Picker& picker) {
    openFolder(*picker.view(), "Langsam");
    goUp(*picker.view());
    loaded(picker);
    openFolder(*picker.view(), "Schnell");
    loaded(picker);
    drain();
  }
  static bool canChoose(const FolderPickerView& view) { return view.chooseButton()->isEnabled(); }

  std::unique_ptr<Library> library_;
};

}  // namespace pelvaro::testing
