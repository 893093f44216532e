#pragma once

#include <string>
#include <string_view>

namespace pelvaro {

// The Unicode default lower-case mapping of the whole text, the same in every
// locale (no Turkish dotless i). Bytes that are no UTF-8 become U+FFFD.
std::string lowercased(std::string_view text);

// The order a file browser uses for names: letter case ignored, by the rules
// of the locale ("de_DE"), runs of digits by their value ("Album 2" before
// "Album 10"); an empty locale id stands for the process's locale. Negative, zero or positive like strcmp.
int localizedStandardCompare(std::string_view a, std::string_view b, std::string_view localeID);

}  // namespace pelvaro
