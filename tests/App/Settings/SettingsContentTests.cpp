/*
 * Feeds plain values to the functions that decide what the settings tabs show, and compares the
 * texts, symbols, flags and actions that come back, so no window or event loop is involved. The
 * tests for rows, status and sizes walk tables in which one line is one combination of inputs with
 * its expected result. The faces tab is described by one call that takes the model's state, the
 * switch, the scan's progress and whether an install is running. Numbers are formatted for a
 * locale passed in by name, so the expected German texts do not depend on the machine's own
 * settings.
 */
#include <gtest/gtest.h>

#include "Pelvaro/App/Settings/FacesSettingsContent.h"
#include "Pelvaro/App/Settings/SourcesSettingsContent.h"

namespace pelvaro {
namespace {

using Access = PhotoLibrarySource::Access;
using Phase = SyncEngine::Phase;
using ModelState = FaceModel::State;

// Sets the phase and leaves the other members at their defaults, so a case of the photo library
// row differs from another by its phase alone.
SyncEngine::Progress phase(Phase value) {
  SyncEngine::Progress progress;
  progress.phase = value;
  return progress;
}

// The button depends on access first: it appears to connect where that is possible, and to read
// again once connected. The phase matters just for the connected row, where anything but idle
// disables the button. A row without a button keeps buttonEnabled true, even with the phase at
// listing, as the restricted case shows. A library that cannot be connected reads the same as a
// restricted one.
TEST(SourcesSettingsContentTests, PhotoLibraryRowByAccessAndRefreshWaitsForEverySource) {
  const struct {
    Access access;
    bool canConnect;
    Phase combined;
    const char* status;
    std::optional<std::string> button;
    std::optional<PhotoLibraryAction> action;
    bool enabled;
  } cases[] = {
      {Access::notConnected, true, Phase::idle, "Nicht verbunden", "Verbinden …", PhotoLibraryAction::connect, true},
      {Access::notConnected, false, Phase::idle, "Auf diesem Computer gesperrt", std::nullopt, std::nullopt, true},
      {Access::denied, true, Phase::idle, "Kein Zugriff", std::nullopt, std::nullopt, true},
      {Access::restricted, false, Phase::listing, "Auf diesem Computer gesperrt", std::nullopt, std::nullopt, true},
      {Access::connected, true, Phase::idle, "Verbunden", "Neu einlesen", PhotoLibraryAction::refreshAllSources, true},
      {Access::connected, true, Phase::listing, "Verbunden", "Neu einlesen", PhotoLibraryAction::refreshAllSources,
       false},
      {Access::connected, true, Phase::thumbnails, "Verbunden", "Neu einlesen", PhotoLibraryAction::refreshAllSources,
       false},
      {Access::connected, true, Phase::details, "Verbunden", "Neu einlesen", PhotoLibraryAction::refreshAllSources,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto row = photoLibraryRow(c.access, c.canConnect, phase(c.combined), "warum");
    EXPECT_EQ(row.title, "iCloud-Fotos");
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.buttonText, c.button);
    EXPECT_EQ(row.action, c.action);
    EXPECT_EQ(row.buttonEnabled, c.enabled);
    EXPECT_EQ(row.helpText, "warum");
  }
}

// Two things are decided separately. The network flag adds to the title and stays there when the
// folder is missing, while the missing flag replaces the symbol, so a missing network folder shows
// the question mark and not the drive. needsChoosing wins over missing: the last case has both
// set, asks for the folder to be chosen again and does not count as unreachable.
TEST(SourcesSettingsContentTests, FolderRowsTellNetworkAndUnreachableFolders) {
  const struct {
    bool missing, network, needsChoosing;
    const char* title;
    const char* symbol;
    const char* path;
    bool unreachable;
  } cases[] = {
      {false, false, false, "Urlaub", "folder", "/home/a/Urlaub", false},
      {false, true, false, "Urlaub (Netzlaufwerk)", "externaldrive.connected.to.line.below", "/home/a/Urlaub", false},
      {true, true, false, "Urlaub (Netzlaufwerk)", "folder.badge.questionmark", "Nicht erreichbar: /home/a/Urlaub",
       true},
      {true, false, false, "Urlaub", "folder.badge.questionmark", "Nicht erreichbar: /home/a/Urlaub", true},
      {true, false, true, "Urlaub", "folder.badge.questionmark", "Bitte den Ordner erneut wählen: /home/a/Urlaub",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto row =
        folderRow(LocalFolder{7, "Urlaub", "/home/a/Urlaub", c.missing, c.network, std::nullopt, c.needsChoosing});
    EXPECT_EQ(row, (FolderRow{7, c.title, c.symbol, c.path, c.unreachable}));
  }
}

FaceScanner::Progress scan(std::int64_t done, std::int64_t total, bool running) { return {done, total, running}; }

// The order of the rules matters because several can hold at once. A running install or a failure
// is told whether the switch is on or off; after that, off gives "Aus" even with a scan reported
// as running. With the switch on and the model ready, a running scan shows its counts. A stopped
// scan counts as complete when done has reached a total above zero: 9 of 7 reads "alle 7", while 3
// of 7 and 0 of 0 read just "Eingeschaltet".
TEST(FacesSettingsContentTests, StatusLineTakesTheFirstRowThatApplies) {
  const struct {
    ModelState state;
    bool on;
    FaceScanner::Progress progress;
    // Kept apart from the state, since notInstalled with the switch on has two meanings: with an
    // install under way it reads "Wird eingerichtet", without one the model is reported as
    // missing.
    bool installing;
    const char* status;
  } cases[] = {
      {ModelState::downloading(0.5), false, {}, true, "Wird eingerichtet"},
      {ModelState::installing(), true, {}, true, "Wird eingerichtet"},
      {ModelState::failed("Das Modell ist kaputt."), true, {}, false, "Das Modell ist kaputt."},
      {ModelState::failed("Das Modell ist kaputt."), false, {}, false, "Das Modell ist kaputt."},
      {ModelState::notInstalled(), true, {}, true, "Wird eingerichtet"},
      {ModelState::notInstalled(), true, {}, false, "Das Erkennungsmodell fehlt"},
      {ModelState::notInstalled(), false, {}, false, "Aus"},
      {ModelState::ready(), false, scan(1, 2, true), false, "Aus"},
      {ModelState::ready(), true, scan(1234, 56789, true), false, "Sucht Gesichter: 1.234 von 56.789 Fotos"},
      {ModelState::ready(), true, scan(0, 0, true), false, "Sucht Gesichter: 0 von 0 Fotos"},
      {ModelState::ready(), true, scan(12000, 12000, false), false,
       "Eingeschaltet, alle 12.000 Fotos durchsucht; neue kommen alle drei Minuten dazu"},
      {ModelState::ready(), true, scan(9, 7, false), false,
       "Eingeschaltet, alle 7 Fotos durchsucht; neue kommen alle drei Minuten dazu"},
      {ModelState::ready(), true, scan(3, 7, false), false, "Eingeschaltet"},
      {ModelState::ready(), true, scan(0, 0, false), false, "Eingeschaltet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto content = facesTabContent(c.state, c.on, c.progress, c.installing, "de_DE");
    EXPECT_EQ(content.status, c.status);
    EXPECT_EQ(content.switchOn, c.on);
  }
}

TEST(FacesSettingsContentTests, BarsInstallAndRemovalShowOnlyInTheirStates) {
  const auto idle = scan(0, 0, false);
  auto content = facesTabContent(ModelState::downloading(0.999), true, idle, true, "de_DE");
  ASSERT_TRUE(content.download);
  // The percentage is cut, not rounded: 0.999 is 99.9 %, which becomes 99, while the bar itself
  // keeps the exact 0.999.
  EXPECT_EQ(content.download->valueText, "99 % von 121 MB") << "never 100 before the end";
  EXPECT_DOUBLE_EQ(content.download->value, 0.999);
  EXPECT_EQ(content.download->label, "Modell wird geladen …");
  EXPECT_FALSE(content.preparing || content.scan || content.offersInstall || content.offersRemoval);
  // A download at zero still has its bar; reading valueText through the arrow relies on that.
  EXPECT_EQ(facesTabContent(ModelState::downloading(0.0), true, idle, true, "de_DE").download->valueText,
            "0 % von 121 MB");

  content = facesTabContent(ModelState::installing(), false, idle, true, "de_DE");
  EXPECT_EQ(content.preparing, "Modell wird für diesen Computer vorbereitet …");
  EXPECT_FALSE(content.download);

  // The scan bar needs photos to scan.
  EXPECT_FALSE(facesTabContent(ModelState::ready(), true, scan(0, 0, true), false, "de_DE").scan);
  content = facesTabContent(ModelState::ready(), true, scan(1500, 3000, true), false, "de_DE");
  // The bar takes the bare counts as value and maximum, and the text beside it carries the same
  // counts with the locale's grouping.
  EXPECT_EQ(content.scan, (ProgressBarContent{1500, 3000, "Gesichter werden gesucht", "1.500 von 3.000 Fotos"}));

  // Removal takes a ready model and the switch off. A failed model does not offer it, even when
  // switched off.
  EXPECT_TRUE(facesTabContent(ModelState::ready(), false, idle, false, "de_DE").offersRemoval);
  EXPECT_FALSE(facesTabContent(ModelState::ready(), true, idle, false, "de_DE").offersRemoval);
  EXPECT_FALSE(facesTabContent(ModelState::failed("x"), false, idle, false, "de_DE").offersRemoval);

  // The install button takes three things together: no model, the switch on and no install
  // running. The two refusals below each change one of them.
  EXPECT_TRUE(facesTabContent(ModelState::notInstalled(), true, idle, false, "de_DE").offersInstall);
  EXPECT_FALSE(facesTabContent(ModelState::notInstalled(), true, idle, true, "de_DE").offersInstall);
  EXPECT_FALSE(facesTabContent(ModelState::notInstalled(), false, idle, false, "de_DE").offersInstall);
}

// Units step by 1000. Kilobytes have no decimals, megabytes up to one and gigabytes up to two, so
// 12,345,678 bytes give 12,3 MB and 1,234,567,890 give 1,23 GB. Rounding can move a size to the
// next unit: 999,499 bytes round to 999 KB, but 999,600 would round to 1000 KB and are shown as 1
// MB. Zero is spelled out, and the Swiss locale puts a point where the German one has a comma.
TEST(FacesSettingsContentTests, FileSizesInDecimalUnitsOfTheLocale) {
  const struct {
    std::int64_t bytes;
    const char* locale;
    const char* text;
  } cases[] = {
      {kFaceModelBytes, "de_DE", "121 MB"},
      {kFaceModelBytes, "de_CH", "121 MB"},
      {0, "de_DE", "Null KB"},
      {999, "de_DE", "999 Byte"},
      {1000, "de_DE", "1 KB"},
      {999'499, "de_DE", "999 KB"},
      {999'600, "de_DE", "1 MB"},
      {12'345'678, "de_DE", "12,3 MB"},
      {12'345'678, "de_CH", "12.3 MB"},
      {1'234'567'890, "de_DE", "1,23 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(fileSizeText(c.bytes, c.locale), c.text);
  }
  // Looks for a part of the footer, so its other sentences can change without touching this test,
  // while the size must match the table's first line.
  EXPECT_NE(facesFooterText("de_DE").find("(AuraFace, Apache-2.0-Lizenz, 121 MB). Gerechnet wird nur"),
            std::string::npos);
}

// The file's path is appended to the origin, so one trailing slash is dropped first and a port is
// kept. An address with a path, a user name, a space, no host or another scheme gives no link at
// all.
TEST(FacesSettingsContentTests, TheNoticeLinkNeedsAnHttpsOrigin) {
  EXPECT_EQ(faceModelNoticeURL("https://pelvaro.example.org/"),
            "https://pelvaro.example.org/apps/pelvaro/files/models/AuraFace-v1-NOTICE.txt");
  EXPECT_EQ(faceModelNoticeURL("https://example.org:8443"),
            "https://example.org:8443/apps/pelvaro/files/models/AuraFace-v1-NOTICE.txt");
  for (const char* refused : {"", "http://example.org", "https://", "https://example.org/sub",
                              "https://user@example.org", "https://exa mple.org", "javascript:alert(1)"})
    EXPECT_EQ(faceModelNoticeURL(refused), std::nullopt) << refused;
}

}  // namespace
}  // namespace pelvaro
