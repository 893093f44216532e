#pragma once

#include <string>

#include "Pelvaro/Model/SignInAccount.h"

namespace pelvaro {

// The alert that announces a sign-in in the web browser: its title (by the
// account's state), the button that starts the sign-in, and the message.
struct SignInPromptTexts {
  std::string title;
  std::string continueText;
  std::string message;
  friend bool operator==(const SignInPromptTexts&, const SignInPromptTexts&) = default;
};

SignInPromptTexts dropboxSignInTexts(AccountState state);
// `service` and `provider` are the drive account's names ("Google Drive", "Google").
SignInPromptTexts cloudSignInTexts(AccountState state, const std::string& service, const std::string& provider);

}  // namespace pelvaro
