/*
 * Builds name prompts under a fresh random id and runs their commit callback once the text passes
 * the blank check.
 */
#include "Pelvaro/App/NamePrompt.h"

#include "Platform/Paths.h"

namespace pelvaro {

NamePrompt NamePrompt::make(std::string title, std::string action, std::string text,
                            std::function<void(const std::string&)> commit) {
  return NamePrompt{paths::randomUUID(), std::move(title), std::move(action), std::move(text), std::move(commit)};
}

bool isBlankName(const QString& text) {
  // An empty text skips the loop and counts as blank, as does a tab followed by a space; a line
  // break is a control character and returns false.
  for (const QChar character : text) {
    if (character != u'\t' && character.category() != QChar::Separator_Space) return false;
  }
  return true;
}

void commitPrompt(const NamePrompt& prompt) {
  if (isBlankName(QString::fromStdString(prompt.text))) return;
  if (prompt.commit) prompt.commit(prompt.text);
}

}  // namespace pelvaro
