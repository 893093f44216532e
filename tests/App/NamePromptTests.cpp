/*
 * Checks which names count as blank, and that committing a prompt hands its text on unchanged or,
 * when it is blank, not at all.
 */
#include <gtest/gtest.h>

#include "Pelvaro/App/NamePrompt.h"

namespace pelvaro {
namespace {

TEST(NamePromptTests, BlankMeansOnlySpaceSeparatorsAndTabs) {
  const std::vector<std::pair<QString, bool>> cases{
      {QString(), true},
      {QStringLiteral("   "), true},
      {QStringLiteral("\t \t"), true},
      {QString::fromUtf8("\u00a0\u2003\u3000"), true},  // no-break, em and ideographic space
      {QStringLiteral("\n"), false},                    // the receivers trim line breaks themselves
      {QStringLiteral("  Anna "), false},
  };
  for (const auto& [text, blank] : cases) EXPECT_EQ(isBlankName(text), blank) << text.toStdString();
}

TEST(NamePromptTests, CommitGetsTheTextAsTypedAndNothingWhenBlank) {
  std::vector<std::string> committed;
  auto prompt = NamePrompt::make("Neue Kategorie", "Anlegen", "  Urlaub ",
                                 [&](const std::string& text) { committed.push_back(text); });
  commitPrompt(prompt);
  // The same prompt is committed a second time: the first pass kept the spaces around "Urlaub",
  // this one adds nothing, so one entry remains.
  prompt.text = " \t ";
  commitPrompt(prompt);
  EXPECT_EQ(committed, (std::vector<std::string>{"  Urlaub "}));
  // Prompts made from equal arguments still get different ids.
  EXPECT_NE(NamePrompt::make("a", "b", "", {}).id, NamePrompt::make("a", "b", "", {}).id);
}

}  // namespace
}  // namespace pelvaro
