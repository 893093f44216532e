#pragma once

// Tests of the real secret store run only inside the private D-Bus session of
// tests/with-private-keyring.sh (ctest runs them so), never against the keyring
// of the user who runs the binary by hand.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace pelvaro::testing {

inline bool inPrivateKeyringSession() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* marked = std::getenv("PELVARO_PRIVATE_KEYRING_BUS");
  return bus && marked && *bus != '\0' && std::string(bus) == marked;
}

}  // namespace pelvaro::testing

#define PELVARO_NEEDS_PRIVATE_KEYRING()                                                               \
  do {                                                                                                \
    if (!::pelvaro::testing::inPrivateKeyringSession())                                               \
      GTEST_SKIP() << "needs the private keyring session: run through tests/with-private-keyring.sh"; \
  } while (false)
