#include <memory>

#include <gtest/gtest.h>

#include <QApplication>

#include "Pelvaro/App/QtTranslations.h"
#include "Pelvaro/App/SymbolIcons.h"

namespace {

// Every widget test runs inside one application on Qt's offscreen platform, so
// that no display is needed.
class QtTestEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application_ = std::make_unique<QApplication>(argc_, argv_);
    pelvaro::installGermanTranslations(*application_);
    pelvaro::useIconThemeFallback();
  }
  void TearDown() override { application_.reset(); }

 private:
  int argc_ = 1;
  char name_[9] = "AppTests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

}  // namespace
