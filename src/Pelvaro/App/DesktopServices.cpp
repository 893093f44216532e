/*
 * Turns file paths and web links into URLs and hands them to the system through QDesktopServices.
 */
#include "Pelvaro/App/DesktopServices.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace pelvaro {

bool QtDesktopServices::openFile(const std::filesystem::path& file) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

bool QtDesktopServices::openLink(const std::string& url) {
  const QUrl link(QString::fromStdString(url), QUrl::StrictMode);
  // QUrl stores the scheme in lower case, so "HTTPS" passes too, while a text without a scheme is
  // refused.
  if (!link.isValid() || (link.scheme() != u"https" && link.scheme() != u"http")) return false;
  return QDesktopServices::openUrl(link);
}

}  // namespace pelvaro
