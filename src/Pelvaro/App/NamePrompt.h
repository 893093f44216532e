#pragma once

#include <functional>
#include <string>

#include <QString>

namespace pelvaro {

// A request for one line of text (naming or renaming a category, gallery or
// person), shown by the main window as a text-entry alert. Only one exists at a
// time: storing a new prompt replaces the one shown.
struct NamePrompt {
  std::string id;      // fresh for every prompt
  std::string title;   // shown verbatim
  std::string action;  // label of the confirming button
  std::string text;    // the field's content; the creator chooses its start
  std::function<void(const std::string&)> commit;

  static NamePrompt make(std::string title, std::string action, std::string text,
                         std::function<void(const std::string&)> commit);
};

// True when the text holds nothing but space separators and tabs. Line breaks
// count as content here: the receivers trim those themselves.
bool isBlankName(const QString& text);

// The confirming button: hands the text as typed to `commit` unless it is blank.
void commitPrompt(const NamePrompt& prompt);

}  // namespace pelvaro
