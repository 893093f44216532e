#pragma once

#include <QString>
#include <string>

namespace pelvaro {

// The model's UTF-8 text as Qt shows it.
inline QString qtText(const std::string& value) { return QString::fromStdString(value); }

}  // namespace pelvaro
