/*
 * Converts bytes to padded Base64 text and back; both directions share one alphabet, in which a
 * character's index is its 6-bit value.
 */
#include "Platform/Base64.h"

#include <array>

namespace pelvaro::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  const auto position = kAlphabet.find(c);
  return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indices from the top: 4D 61 6E gives
    // 19, 22, 5, 46, so "TWFu".
    const std::uint32_t triple = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(triple >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes left over are filled up with zero bits, and "=" stands for each missing
    // byte: 4D alone gives "TQ==".
    std::uint32_t triple = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) triple |= std::uint32_t{bytes[i + 1]} << 8;
    text += kAlphabet[(triple >> 18) & 0x3F];
    text += kAlphabet[(triple >> 12) & 0x3F];
    text += rest == 2 ? kAlphabet[(triple >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length is a multiple of 4 by now, so text that isn't empty has a second-last character to
  // look at.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::array<int, 4> values{};
    for (std::size_t j = 0; j < 4; ++j) {
      // Only the padding counted at the very end is read as zero; "=" anywhere else is outside the
      // alphabet and fails the decoding.
      const bool padded = last && j >= 4 - padding;
      values[j] = padded ? 0 : valueOf(text[i + j]);
      if (values[j] < 0) return std::nullopt;
    }
    const std::uint32_t triple = (static_cast<std::uint32_t>(values[0]) << 18) |
                                 (static_cast<std::uint32_t>(values[1]) << 12) |
                                 (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
    // Each "=" takes one byte off the last group, so "TQ==" yields one byte.
    const std::size_t count = last ? 3 - padding : 3;
    for (std::size_t j = 0; j < count; ++j) bytes.push_back(static_cast<std::uint8_t>(triple >> (16 - 8 * j)));
  }
  return bytes;
}

}  // namespace pelvaro::base64
