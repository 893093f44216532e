/*
 * Builds the German wording of the alert shown before a browser sign-in. Both functions only
 * return values, listed in the order title, button, message, which must match the order of the
 * fields.
 */
#include "Pelvaro/App/Accounts/SignInPromptTexts.h"

namespace pelvaro {

SignInPromptTexts dropboxSignInTexts(AccountState state) {
  return {state == AccountState::expired ? "Neu bei Dropbox anmelden" : "Mit Dropbox verbinden", "Weiter zu Dropbox",
          "Dein Browser öffnet die Anmeldung bei Dropbox. Melde dich mit deinem Konto an und klicke auf „Zulassen“; "
          "danach geht es hier weiter.\n\nPelvaro bekommt nur Lesezugriff. Es ändert, verschiebt und löscht nichts in "
          "deiner Dropbox und lädt keine Fotos hoch."};
}

SignInPromptTexts cloudSignInTexts(AccountState state, const std::string& service, const std::string& provider) {
  // An expired account names the provider, any other state the service: Google Drive from Google
  // gives "Neu bei Google anmelden" or "Mit Google Drive verbinden".
  return {state == AccountState::expired ? "Neu bei " + provider + " anmelden" : "Mit " + service + " verbinden",
          "Weiter zu " + provider,
          "Dein Browser öffnet die Anmeldung bei " + provider +
              ". Melde dich an und erlaube den Zugriff; danach geht es hier weiter.\n\nPelvaro bekommt nur "
              "Lesezugriff. Es ändert, verschiebt und löscht nichts und lädt keine Fotos hoch."};
}

}  // namespace pelvaro
