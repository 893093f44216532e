#include <clocale>
#include <exception>
#include <iostream>

#include "PelvaroCore/PelvaroDatabase.h"

// Until the windows exist, the application opens the index in its support
// folder, brings it to the current schema, says where it is and exits.
int main() {
  std::setlocale(LC_ALL, "");
  try {
    const auto folder = pelvaro::PelvaroDatabase::supportDirectory();
    auto database = pelvaro::PelvaroDatabase::open();
    std::cout << "Pelvaro: Index geöffnet: " << (folder / "Index.sqlite").string() << '\n';
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "Die Datenbank ließ sich nicht öffnen: " << error.what() << '\n';
    return 1;
  }
}
