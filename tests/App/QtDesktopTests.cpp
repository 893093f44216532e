/*
 * Checks what the app takes from the desktop: Qt's German texts, dates and sizes, icons for
 * symbols, and the folder where the chooser starts. The tests use real Qt objects and real files
 * in a temporary folder, and compare what a user would read or see. Environment variables and
 * files are prepared before the call that reads them, and the variables are put back afterwards.
 */
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QTest>
#include <QTreeView>

#include "Pelvaro/App/QtFolderChooser.h"
#include "Pelvaro/App/QtTranslations.h"
#include "Pelvaro/App/SidebarContent.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/App/Timeline/TimelineContent.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

TEST(QtTranslationsTest, QtsOwnDialogsAndButtonsSpeakGerman) {
  ASSERT_TRUE(installGermanTranslations(*QCoreApplication::instance()));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
  // translate returns the source text when no translator knows it, so a difference is enough to
  // prove a translation without fixing its wording.
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Directory:"), QStringLiteral("Directory:"));
  EXPECT_EQ(QLocale().language(), QLocale::German);
}

// The system's locale is the machine's (C or English here); Qt's file dialog
// still writes German dates and sizes, and its columns hold their German
// titles and texts.
TEST(QtTranslationsTest, QtsFileDialogWritesGermanDatesAndWholeColumns) {
  ASSERT_TRUE(installGermanTranslations(*QCoreApplication::instance()));
  const testing::TemporaryDirectory folder;
  std::filesystem::create_directory(folder / "Urlaub");
  // 1500 bytes are 1500 / 1024 = 1.4648 KiB, shown below as "1,46 KiB" with the German decimal
  // comma. The temporary stream closes at the end of the statement, so the file is complete before
  // it is opened again.
  std::ofstream(folder / "a.jpg") << std::string(1500, 'x');
  QFile file(QString::fromStdString((folder / "a.jpg").string()));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  // setFileTime needs an open file, and it comes after the writing, which would move the time
  // again.
  ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2024, 7, 14), QTime(18, 5)), QFileDevice::FileModificationTime));
  file.close();

  QFileDialog dialog;
  // The tree view looked up below belongs to Qt's own dialog; a native one would not have it.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setDirectory(QString::fromStdString(folder.path().string()));
  germanFileDialog(dialog);
  dialog.resize(700, 400);
  dialog.show();
  auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(tree, nullptr);
  // Finds the row by its name in column 0 and returns its cell in the given column, or an invalid
  // index while the model has no such row. The model loads folders in the background, so the test
  // waits for both entries before it reads any cell.
  const auto cell = [&](const QString& name, int column) {
    for (int row = 0; row < tree->model()->rowCount(tree->rootIndex()); ++row) {
      const auto index = tree->model()->index(row, column, tree->rootIndex());
      if (tree->model()->index(row, 0, tree->rootIndex()).data().toString() == name) return index;
    }
    return QModelIndex();
  };
  const auto fits = [&](const QModelIndex& index) {
    return tree->visualRect(index).width() >= tree->fontMetrics().horizontalAdvance(index.data().toString());
  };
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return cell(QStringLiteral("a.jpg"), 0).isValid() && cell("Urlaub", 2).isValid(); }));
  EXPECT_EQ(cell(QStringLiteral("a.jpg"), 3).data().toString(), QStringLiteral("14.07.24 18:05"));
  EXPECT_EQ(cell(QStringLiteral("a.jpg"), 1).data().toString(), QStringLiteral("1,46 KiB"));
  const auto folderType = cell(QStringLiteral("Urlaub"), 2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return fits(folderType); })) << folderType.data().toString().toStdString();
  // Starts at 1 because the name column is not part of this check.
  for (int column = 1; column < tree->header()->count(); ++column) {
    const auto title = tree->model()->headerData(column, Qt::Horizontal).toString();
    EXPECT_GE(tree->header()->sectionSize(column), tree->header()->fontMetrics().horizontalAdvance(title))
        << title.toStdString();
    EXPECT_TRUE(fits(cell(QStringLiteral("a.jpg"), column))) << column;
  }
}

// Without a desktop session (as here) Qt knows no icon theme; every symbol the
// rules name must still be drawn.
TEST(SymbolIconsTest, EverySymbolOfTheRulesHasAnIconWithoutADesktopTheme) {
  // The symbols come from the functions that hand them out, so a new one in a covered case is
  // tested without a change here. Duplicates do no harm.
  std::vector<std::string> symbols{connectionPrompt(false).symbol};
  for (const auto& filter : {TimelineFilter::all(), TimelineFilter::album(1), TimelineFilter::person(1),
                             TimelineFilter::hidden(), TimelineFilter::region(MapRegion{})}) {
    for (const auto kind : {std::optional<AlbumKind>(), std::optional(AlbumKind::gallery)}) {
      symbols.push_back(emptyStateText(filter, kind).symbol);
    }
  }
  for (const auto kind : {SourceKind::photoKit, SourceKind::dropbox, SourceKind::googleDrive, SourceKind::oneDrive,
                          SourceKind::localFolder}) {
    symbols.push_back(sourceSymbol(kind));
  }
  SidebarCounts counts;
  counts.hiddenCount = 1;
  for (const auto& section : librarySections(counts, std::nullopt, "de_DE")) {
    for (const auto& row : section.rows) symbols.push_back(row.symbol);
  }
  symbols.push_back("arrow.clockwise");
  for (const auto& symbol : symbols) {
    // The icon is rendered because a QIcon object can exist and still have nothing to draw.
    EXPECT_FALSE(symbolIcon(symbol).pixmap(32, 32).isNull()) << symbol;
  }
}

// Restores an environment variable when the test ends.
class ScopedVariable {
 public:
  // The old value is read before the new one is set. had_ keeps a variable that was set but empty
  // apart from one that was not set, so the destructor restores the first and unsets the second.
  ScopedVariable(const char* name, const std::string& value)
      : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    qputenv(name, QByteArray::fromStdString(value));
  }
  ~ScopedVariable() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  QByteArray old_;
  bool had_;
};

TEST(QtFolderChooserTest, OpensInThePicturesFolderElseAtHome) {
  const testing::TemporaryDirectory home;
  const ScopedVariable homeVariable("HOME", home.path().string());
  // Set along with HOME, because a value from the machine would lead the search for user-dirs.dirs
  // out of the temporary folder. Both variables are declared after the folder and so are restored
  // before it is deleted.
  const ScopedVariable configVariable("XDG_CONFIG_HOME", (home / ".config").string());
  const auto path = [](const std::filesystem::path& folder) {
    return QDir(QString::fromStdString(folder.string())).absolutePath();
  };

  EXPECT_EQ(QtFolderChooser::startFolder(), path(home.path()));

  std::filesystem::create_directory(home / "Pictures");
  EXPECT_EQ(QtFolderChooser::startFolder(), path(home / "Pictures"));

  // A German desktop names the folder in its user-dirs file.
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directory(home / "Bilder");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  // Pictures still exists here, so this also shows that the folder named in the file wins over it.
  EXPECT_EQ(QtFolderChooser::startFolder(), path(home / "Bilder"));
}

}  // namespace
}  // namespace pelvaro
