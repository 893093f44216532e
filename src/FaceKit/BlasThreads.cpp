#include "FaceKit/BlasThreads.h"

#include <cstdlib>

#include <dlfcn.h>

namespace pelvaro {

namespace {

constexpr const char* kSpinSetting = "OPENBLAS_THREAD_TIMEOUT";
constexpr const char* kSpinExponent = "18";

}  // namespace

void quietenBlasThreads() {
  // The library reads its settings when it loads and starts its workers then;
  // after a fork it ends them the same way and starts them again at the next
  // product. Both functions are exported, though not declared in its headers,
  // so they are looked up rather than linked.
  const auto readSettings = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "openblas_read_env"));
  const auto endWorkers = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "blas_thread_shutdown_"));
  if (readSettings == nullptr || endWorkers == nullptr) return;
  const bool userSet = std::getenv(kSpinSetting) != nullptr;
  if (!userSet && ::setenv(kSpinSetting, kSpinExponent, 0) != 0) return;
  readSettings();
  // The applications this one opens get the environment it was given.
  if (!userSet) ::unsetenv(kSpinSetting);
  endWorkers();
}

}  // namespace pelvaro
