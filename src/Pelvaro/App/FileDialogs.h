#pragma once

#include <filesystem>
#include <string>
#include <vector>

class QWidget;

namespace pelvaro {

// The open panels the model asks for, behind an interface so that tests answer
// them without a dialog. Each call is modal and returns when the panel closes.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // One or more folders; empty when the user cancels.
  virtual std::vector<std::filesystem::path> chooseFolders(const std::string& message, const std::string& button) = 0;
};

// The platform's file dialogs, attached to `parent` (may be null).
class QtFileDialogs final : public FileDialogs {
 public:
  explicit QtFileDialogs(QWidget* parent) : parent_(parent) {}
  std::vector<std::filesystem::path> chooseFolders(const std::string& message, const std::string& button) override;

 private:
  QWidget* parent_;
};

}  // namespace pelvaro
