#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "LibraryFixture.h"
#include "Pelvaro/App/MainWindow.h"
#include "Pelvaro/Model/FolderChooser.h"

namespace pelvaro::testing {

// Answers the folder chooser with the folders a test put in.
struct FakeFolderChooser final : FolderChooser {
  std::vector<std::filesystem::path> chooseFolders(const std::string&, const std::string&) override {
    ++calls;
    return answer;
  }
  int calls = 0;
  std::vector<std::filesystem::path> answer;
};

// The main window over a library in a temporary folder (LibraryFixture).
class WindowFixture : public LibraryFixture {
 protected:
  // Opens the library (after closing the one opened before) and shows its window.
  void open(Library::Environment env, bool awaitSources = true) {
    openLibrary(std::move(env));
    showWindow(awaitSources);
  }
  void open() { open(environment()); }
  // The two steps of `open`, for a test that fills the index in between.
  void openLibrary(Library::Environment env) {
    window_.reset();
    LibraryFixture::openLibrary(std::move(env));
  }
  // Showing starts the model, whose sources read their rows off the main
  // thread: `awaitSources` runs the main thread until they have them.
  void showWindow(bool awaitSources = true) {
    window_ = std::make_unique<MainWindow>(*library_);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    if (awaitSources) {
      EXPECT_TRUE(executor_.runUntil([&] { return !library_->started() || library_->sourcesStarted(); }));
    }
  }

  // The window and the library go first: they may point to a fake that the
  // test's fixture owns.
  void TearDown() override {
    window_.reset();
    LibraryFixture::TearDown();
  }

  // Lets the observations deliver, pausing and moving the clock on after each,
  // until `done` holds.
  void deliver(const std::function<bool()>& done) {
    ASSERT_TRUE(executor_.runUntil([&] {
      scheduler_.advance(std::chrono::milliseconds(500));
      return done();
    }));
  }

  // The menu bar's action titled `text` as the menus are now (replaced menus
  // may linger until the event loop deletes them).
  QAction* menuAction(const QString& text) const {
    for (auto* menu : window_->menuBar()->actions())
      for (auto* action : menu->menu()->actions())
        if (action->text() == text) return action;
    return nullptr;
  }

  // A new folder in the test's temporary folder.
  std::filesystem::path makeFolder(const std::string& name) {
    const auto folder = dir_ / name;
    std::filesystem::create_directories(folder);
    return folder;
  }

  // The button of the message box titled `text`.
  static QPushButton* button(QMessageBox* box, const QString& text) {
    for (auto* b : box->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }

  std::unique_ptr<MainWindow> window_;
};

}  // namespace pelvaro::testing
