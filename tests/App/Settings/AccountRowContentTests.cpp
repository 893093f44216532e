/*
 * Checks the German texts and buttons of the account rows, sections and sign-in prompts as plain
 * data, without any window. Tables pair an account state and its folder with the row expected for
 * it, and expectRow compares the two. The account state decides first; the chosen folder and the
 * missing flag count only once the account is signed in. Titles and help texts are checked apart
 * from the tables, since expectRow does not look at them.
 */
#include <gtest/gtest.h>

#include "Pelvaro/App/Accounts/SignInPromptTexts.h"
#include "Pelvaro/App/Settings/SourcesSettingsContent.h"

namespace pelvaro {
namespace {

using State = AccountState;
using Action = AccountAction;

// The row's buttons as "text>action" pairs, and whether the spinner leads them.
struct Drawn {
  // The row's title is left out on purpose of this type's scope: only status, spinner and buttons
  // are compared.
  std::string status;
  bool spinner;
  std::vector<std::pair<std::string, Action>> buttons;
};

// Buttons are compared by position, so their order matters. The count is asserted first because
// the loop indexes both lists with the length of one. A failed ASSERT leaves only this function,
// so the caller's table goes on with its next case.
void expectRow(const AccountRow& row, const Drawn& expected) {
  EXPECT_EQ(row.status, expected.status);
  EXPECT_EQ(row.spinner, expected.spinner);
  ASSERT_EQ(row.buttons.size(), expected.buttons.size());
  for (std::size_t i = 0; i < row.buttons.size(); ++i) {
    EXPECT_EQ(row.buttons[i].text, expected.buttons[i].first);
    EXPECT_EQ(row.buttons[i].action, expected.buttons[i].second);
  }
}

// These pairs tie a caption to its action. kConnect and kRenew share the action connect, and
// kChoose and kChange share chooseFolder; within each couple only the wording tells the user
// whether something was set up before.
const std::pair<std::string, Action> kConnect{"Verbinden …", Action::connect};
const std::pair<std::string, Action> kCancel{"Abbrechen", Action::cancelSignIn};
const std::pair<std::string, Action> kChoose{"Ordner wählen …", Action::chooseFolder};
const std::pair<std::string, Action> kChange{"Ordner ändern …", Action::chooseFolder};
const std::pair<std::string, Action> kRenew{"Neu anmelden …", Action::connect};
const std::pair<std::string, Action> kDisconnect{"Trennen", Action::disconnect};

TEST(AccountRowContentTests, DropboxRowByStateAndFolder) {
  // The folder has three meanings: nullopt is no choice yet, an empty string is the whole Dropbox,
  // and other text is a path. Some cases carry values that must not show: the expired one has
  // "/Fotos" and the missing flag, yet its status speaks only of the sign-in. With the flag set
  // and no folder, the status reports a missing folder while the button still says "Ordner wählen
  // …", since the button goes by whether a folder is stored.
  const struct {
    State state;
    std::optional<std::string> folder;
    bool missing;
    Drawn drawn;
  } cases[] = {
      {State::unavailable, "/Fotos", false, {"In diesem Build nicht eingerichtet", false, {}}},
      {State::signedOut, std::nullopt, false, {"Nicht verbunden", false, {kConnect}}},
      {State::signingIn, std::nullopt, false, {"Anmeldung im Browser …", true, {kCancel}}},
      {State::expired, "/Fotos", true, {"Anmeldung abgelaufen", false, {kRenew, kDisconnect}}},
      {State::signedIn, std::nullopt, false, {"Angemeldet, noch kein Ordner gewählt", false, {kChoose, kDisconnect}}},
      {State::signedIn, "", false, {"Ganze Dropbox", false, {kChange, kDisconnect}}},
      {State::signedIn, "/Fotos/2024", false, {"Ordner /Fotos/2024", false, {kChange, kDisconnect}}},
      // The missing flag wins over the whole Dropbox and over no folder at all.
      {State::signedIn,
       "/Fotos",
       true,
       {"Ordner „/Fotos“ nicht gefunden – bitte neu wählen", false, {kChange, kDisconnect}}},
      {State::signedIn, "", true, {"Ordner „“ nicht gefunden – bitte neu wählen", false, {kChange, kDisconnect}}},
      {State::signedIn,
       std::nullopt,
       true,
       {"Ordner „“ nicht gefunden – bitte neu wählen", false, {kChoose, kDisconnect}}},
  };
  for (const auto& c : cases) {
    // Adds the expected status to a failure message, which tells the cases apart because they
    // share one loop.
    SCOPED_TRACE(c.drawn.status);
    expectRow(dropboxRow(c.state, std::nullopt, c.folder, c.missing), c.drawn);
  }
  EXPECT_EQ(dropboxRow(State::signedIn, std::nullopt, "", false).title, "Dropbox");
  // A known account name is appended to the title with a dash; without one the service stands
  // alone, as in the line before.
  EXPECT_EQ(dropboxRow(State::signedIn, "Anna", "", false).title, "Dropbox – Anna");
  // Disconnecting is the last button of a signed-in row. It is copied here because the row is a
  // temporary that ends with this statement.
  const auto disconnect = dropboxRow(State::signedIn, "Anna", "", false).buttons.back();
  EXPECT_EQ(disconnect.helpText,
            "Meldet Pelvaro bei Dropbox ab und entfernt die Dropbox-Fotos aus der Zeitleiste. In deiner Dropbox "
            "ändert sich nichts.");
}

TEST(AccountRowContentTests, CloudRowByStateAndEntry) {
  // Builds a stored source from the parts that vary. The 7 is the same in all cases, so no
  // expectation depends on it.
  const auto entry = [](std::optional<std::string> id, std::optional<std::string> name, bool missing) {
    return std::optional(CloudSource{7, std::move(id), std::move(name), missing});
  };
  // The id decides whether a folder counts as chosen, and the name is only for display. An id "f1"
  // without a name gives "Ordner gewählt" and the button to change it; without an id the row asks
  // for a folder, just as it does without a source.
  const struct {
    State state;
    std::optional<CloudSource> source;
    Drawn drawn;
  } cases[] = {
      {State::unavailable, std::nullopt, {"In diesem Build nicht eingerichtet", false, {}}},
      {State::signedOut, entry("f1", "Fotos", false), {"Nicht verbunden", false, {kConnect}}},
      {State::signingIn, std::nullopt, {"Anmeldung im Browser …", true, {kCancel}}},
      {State::expired, entry("f1", "Fotos", false), {"Anmeldung abgelaufen", false, {kRenew, kDisconnect}}},
      {State::signedIn, std::nullopt, {"Angemeldet, noch kein Ordner gewählt", false, {kChoose, kDisconnect}}},
      {State::signedIn,
       entry("f1", "Meine Ablage › Fotos", false),
       {"Meine Ablage › Fotos", false, {kChange, kDisconnect}}},
      {State::signedIn, entry("f1", std::nullopt, false), {"Ordner gewählt", false, {kChange, kDisconnect}}},
      {State::signedIn,
       entry(std::nullopt, std::nullopt, false),
       {"Angemeldet, noch kein Ordner gewählt", false, {kChoose, kDisconnect}}},
      {State::signedIn,
       entry("f1", "Fotos", true),
       {"Ordner „Fotos“ nicht gefunden – bitte neu wählen", false, {kChange, kDisconnect}}},
      {State::signedIn,
       entry("f1", std::nullopt, true),
       {"Ordner „“ nicht gefunden – bitte neu wählen", false, {kChange, kDisconnect}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drawn.status);
    expectRow(cloudSourceRow(c.state, "Google Drive", "Google", std::nullopt, c.source), c.drawn);
  }
  // The service and its provider are separate arguments: the title uses "OneDrive", while the help
  // text names "Microsoft", where the user signs out.
  const auto row = cloudSourceRow(State::signedIn, "OneDrive", "Microsoft", "Bea", std::nullopt);
  EXPECT_EQ(row.title, "OneDrive – Bea");
  EXPECT_EQ(cloudSourceRow(State::signedIn, "OneDrive", "Microsoft", std::nullopt, std::nullopt).title, "OneDrive");
  EXPECT_EQ(row.buttons.back().helpText,
            "Meldet Pelvaro bei Microsoft ab und entfernt diese Fotos aus der Zeitleiste. Beim Anbieter ändert sich "
            "nichts.");
}

TEST(AccountRowContentTests, SectionsNameTheServiceAndItsProvider) {
  const auto google = cloudSectionTexts("Google Drive", "Google");
  EXPECT_EQ(google.header, "Google Drive");
  // rfind with position 0 can match only at the start, so a result of 0 means that the footer
  // begins with this text. What follows it is left open.
  EXPECT_EQ(google.footer.rfind("Pelvaro liest nur, direkt über die Schnittstelle von Google, nicht über den "
                                "Sync-Ordner im Dateimanager",
                                0),
            0u);
  EXPECT_EQ(cloudSectionTexts("OneDrive", "Microsoft").header, "OneDrive");
  EXPECT_EQ(dropboxSectionTexts().header, "Dropbox");
}

TEST(AccountRowContentTests, SignInPromptsAskAgainOnlyWhenExpired) {
  // signedIn shares the wording of signedOut; only expired asks to sign in again. The cloud titles
  // then switch from the service to its provider: "Mit Google Drive verbinden" becomes "Neu bei
  // Google anmelden".
  const struct {
    State state;
    const char* dropbox;
    const char* google;
    const char* oneDrive;
  } cases[] = {
      {State::signedOut, "Mit Dropbox verbinden", "Mit Google Drive verbinden", "Mit OneDrive verbinden"},
      {State::signedIn, "Mit Dropbox verbinden", "Mit Google Drive verbinden", "Mit OneDrive verbinden"},
      {State::expired, "Neu bei Dropbox anmelden", "Neu bei Google anmelden", "Neu bei Microsoft anmelden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dropboxSignInTexts(c.state).title, c.dropbox);
    EXPECT_EQ(cloudSignInTexts(c.state, "Google Drive", "Google").title, c.google);
    EXPECT_EQ(cloudSignInTexts(c.state, "OneDrive", "Microsoft").title, c.oneDrive);
  }
  EXPECT_EQ(dropboxSignInTexts(State::expired).continueText, "Weiter zu Dropbox");
  const auto microsoft = cloudSignInTexts(State::signedOut, "OneDrive", "Microsoft");
  EXPECT_EQ(microsoft.continueText, "Weiter zu Microsoft");
  EXPECT_EQ(microsoft.message,
            "Dein Browser öffnet die Anmeldung bei Microsoft. Melde dich an und erlaube den Zugriff; danach geht es "
            "hier weiter.\n\nPelvaro bekommt nur Lesezugriff. Es ändert, verschiebt und löscht nichts und lädt keine "
            "Fotos hoch.");
}

}  // namespace
}  // namespace pelvaro
