#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace pelvaro {

// The places of texts in a list, kept in one flat table (open addressing)
// instead of a node for each text: every sync matches the listing of tens of
// thousands of photos by their remote ids, and a node each is an allocation
// and a cache miss each. The texts are viewed, not copied: they must outlive it.
class TextPositions {
 public:
  // Room for `count` texts before the table grows.
  explicit TextPositions(std::size_t count) {
    texts_.reserve(count);
    positions_.reserve(count);
    slots_.resize(std::bit_ceil(std::max<std::size_t>(16, count * 2)));
  }

  // Adds `text` at `position`; false, and nothing changed, when it was added before.
  bool add(std::string_view text, std::size_t position) {
    const std::size_t hash = hashOf(text);
    Slot& slot = slots_[slotOf(text, hash)];
    if (slot.entry != 0) return false;
    texts_.push_back(text);
    positions_.push_back(position);
    slot = {high(hash), static_cast<std::uint32_t>(texts_.size())};
    if (texts_.size() * 2 > slots_.size()) grow();
    return true;
  }

  // The position `text` was added at, unless it was not or was removed since.
  std::optional<std::size_t> find(std::string_view text) const {
    const Slot& slot = slots_[slotOf(text, hashOf(text))];
    if (slot.entry == 0 || positions_[slot.entry - 1] == kRemoved) return std::nullopt;
    return positions_[slot.entry - 1];
  }

  // Afterwards `text` is not found, and not added again.
  void remove(std::string_view text) {
    if (const Slot& slot = slots_[slotOf(text, hashOf(text))]; slot.entry != 0) positions_[slot.entry - 1] = kRemoved;
  }

 private:
  static constexpr std::size_t kRemoved = std::numeric_limits<std::size_t>::max();
  struct Slot {
    std::uint32_t hash = 0;   // the high half of the text's hash
    std::uint32_t entry = 0;  // its place in texts_ plus one; 0: free
  };

  static std::size_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }
  static std::uint32_t high(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
  }

  // The slot that holds `text`, or the free one where it would go.
  std::size_t slotOf(std::string_view text, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.entry == 0 || (slot.hash == high(hash) && texts_[slot.entry - 1] == text)) return i;
    }
  }

  void grow() {
    std::vector<Slot> larger(slots_.size() * 2);
    const std::size_t mask = larger.size() - 1;
    for (std::uint32_t entry = 1; entry <= texts_.size(); ++entry) {
      const std::size_t hash = hashOf(texts_[entry - 1]);
      std::size_t i = hash & mask;
      while (larger[i].entry != 0) i = (i + 1) & mask;
      larger[i] = {high(hash), entry};
    }
    slots_ = std::move(larger);
  }

  std::vector<Slot> slots_;  // a power of two of them, at most half taken
  std::vector<std::string_view> texts_;
  std::vector<std::size_t> positions_;
};

}  // namespace pelvaro
