#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <cblas.h>

#include "FaceKit/BlasThreads.h"
#include "FaceKit/VectorMath.h"

// Exported by OpenBLAS: the spin it read from the environment.
extern "C" int openblas_thread_timeout();

namespace pelvaro {
namespace {

std::size_t threadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A product large enough for OpenBLAS to share among its workers, checked
// against the plain sums: A is all ones, B's row j is all j.
void multiplyAndCheck() {
  constexpr std::size_t kSide = 384;
  const std::vector<float> a(kSide * kSide, 1.0f);
  std::vector<float> b(kSide * kSide);
  for (std::size_t j = 0; j < kSide; ++j)
    for (std::size_t i = 0; i < kSide; ++i) b[j * kSide + i] = static_cast<float>(j);
  std::vector<float> c(kSide * kSide);
  VectorMath::dotProducts(a.data(), kSide, b.data(), kSide, kSide, c.data());
  for (std::size_t row = 0; row < kSide; row += 97)
    for (std::size_t column = 0; column < kSide; ++column)
      ASSERT_EQ(c[row * kSide + column], static_cast<float>(column * kSide)) << row << ", " << column;
}

TEST(BlasThreads, EndsTheSpinningWorkersAndShortensTheirSpin) {
  struct Case {
    const char* name;
    std::optional<std::string> userSpin;
    int spin;
  };
  const Case cases[] = {
      {"nothing set", std::nullopt, 18},
      {"the user's spin is kept", "20", 20},
  };
  const auto workers = static_cast<std::size_t>(openblas_get_num_threads()) - 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.userSpin) ::setenv("OPENBLAS_THREAD_TIMEOUT", c.userSpin->c_str(), 1);
    multiplyAndCheck();  // the workers run, whatever ended them before
    const std::size_t running = threadCount();

    quietenBlasThreads();
    EXPECT_EQ(threadCount(), running - workers);
    EXPECT_EQ(openblas_thread_timeout(), c.spin);
    const char* left = std::getenv("OPENBLAS_THREAD_TIMEOUT");
    EXPECT_EQ(left ? std::optional<std::string>(left) : std::nullopt, c.userSpin) << "the environment is as it was";

    multiplyAndCheck();
    EXPECT_EQ(threadCount(), running) << "the next product starts the workers again";
    ::unsetenv("OPENBLAS_THREAD_TIMEOUT");
  }
}

}  // namespace
}  // namespace pelvaro
