#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "Pelvaro/App/Settings/SourcesSettingsContent.h"
#include "Pelvaro/Model/CloudSources.h"
#include "Pelvaro/Model/DropboxSource.h"

class QProgressBar;
class QPushButton;

namespace pelvaro {

class SourceRow;

// A row of the sources tab for a source behind an account: it draws the
// account row of the current state and hands its buttons' actions to the
// model, addressing prompts and pickers to the settings window.
class AccountSourceRow : public QWidget {
  Q_OBJECT

 public:
  SourceRow* row() const { return row_; }
  const AccountRow& shown() const { return *drawn_; }
  // The buttons of the state, leading to trailing.
  std::vector<QPushButton*> buttons() const;
  // The small spinner while the browser sign-in runs; nothing otherwise.
  QProgressBar* spinner() const;

 protected:
  explicit AccountSourceRow(QWidget* parent);
  // Draws the row again when what it shows has changed.
  void redraw();
  virtual AccountRow content() const = 0;
  virtual void perform(AccountAction action) = 0;

 private:
  SourceRow* row_;
  std::optional<AccountRow> drawn_;
};

// The row of the Dropbox section.
class DropboxRow final : public AccountSourceRow {
  Q_OBJECT

 public:
  explicit DropboxRow(DropboxSource& dropbox, QWidget* parent = nullptr);

 protected:
  AccountRow content() const override;
  void perform(AccountAction action) override;

 private:
  DropboxSource& dropbox_;
};

// The row of the Google Drive or the OneDrive section.
class CloudSourceRow final : public AccountSourceRow {
  Q_OBJECT

 public:
  CloudSourceRow(CloudSources& cloudSources, SourceKind kind, QWidget* parent = nullptr);
  SourceKind kind() const { return kind_; }

 protected:
  AccountRow content() const override;
  void perform(AccountAction action) override;

 private:
  CloudSources& cloudSources_;
  SourceKind kind_;
};

}  // namespace pelvaro
