#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pelvaro {

// Bytes one thread uses again for each picture it decodes: grown when too
// small, never filled with zeros (whatever is asked for is overwritten first),
// and given back after a picture larger than `kKept`, so that one very large
// photo does not stay resident in every decoding thread.
class ScratchBytes {
 public:
  static constexpr std::size_t kKept = std::size_t{16} << 20;

  // `size` bytes of unspecified content, this thread's until the lease ends.
  class Lease {
   public:
    std::span<std::uint8_t> bytes;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (owner_.capacity_ <= kKept) return;
      owner_.bytes_.reset();
      owner_.capacity_ = 0;
    }

   private:
    friend class ScratchBytes;
    Lease(ScratchBytes& owner, std::span<std::uint8_t> leased) : bytes(leased), owner_(owner) {}
    ScratchBytes& owner_;
  };

  [[nodiscard]] Lease lease(std::size_t size) {
    if (size > capacity_) {
      bytes_.reset();
      bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity_ = size;
    }
    return Lease(*this, {bytes_.get(), size});
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
};

// A buffer a thread keeps for the next picture, at least `size` long: it only
// grows, so that what a picture is about to overwrite is not zeroed first.
template <typename T>
T* atLeast(std::vector<T>& buffer, std::size_t size) {
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

}  // namespace pelvaro
