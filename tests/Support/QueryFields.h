#pragma once

#include <map>
#include <string>
#include <vector>

#include "Platform/Http/Url.h"

namespace pelvaro::testing {

// The query items of an absolute URL, decoded.
inline std::vector<QueryItem> queryOf(const std::string& url) {
  return parseRequestTarget(url.substr(url.find('/', url.find("//") + 2)))->queryItems;
}

// The fields of a form body, decoded; a bare name reads as empty.
inline std::map<std::string, std::string> formOf(const std::string& body) {
  std::map<std::string, std::string> form;
  const auto target = parseRequestTarget("/?" + body);
  for (const auto& item : target->queryItems) form[item.name] = item.value.value_or("");
  return form;
}

}  // namespace pelvaro::testing
