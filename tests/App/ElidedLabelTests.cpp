#include <gtest/gtest.h>

#include "Pelvaro/App/ElidedLabel.h"

namespace pelvaro {
namespace {

// A status line of a folder row: the note before the path stays readable while
// the path gives up its middle; a label too narrow for the note cuts its end.
TEST(ElidedLabelTests, TheKeptNoteStaysWholeAndThePathGivesUpItsMiddle) {
  const QString note = QStringLiteral("Bitte den Ordner erneut wählen: ");
  const QString path = QStringLiteral("/home/anna/Bilder/Urlaub/2019/Sommer an der Ostsee/Fotos");
  ElidedLabel label(Qt::ElideMiddle);
  label.setText(note + path);
  label.setKeptLength(note.size());
  label.resize(label.fontMetrics().horizontalAdvance(note + path.left(12)), 20);

  const QString shown = label.shownText();
  EXPECT_TRUE(shown.startsWith(note)) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("s"))) << "the path keeps its last folder: " << shown.toStdString();
  EXPECT_EQ(label.text(), note + path) << "the text itself stays whole";

  label.resize(label.fontMetrics().horizontalAdvance(note.left(8)), 20);
  EXPECT_TRUE(label.shownText().startsWith(note.left(3))) << label.shownText().toStdString();
  EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026))) << label.shownText().toStdString();

  label.resize(label.fontMetrics().horizontalAdvance(note + path) + 10, 20);
  EXPECT_EQ(label.shownText(), note + path);
}

}  // namespace
}  // namespace pelvaro
