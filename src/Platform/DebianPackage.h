#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace pelvaro::debian {

// A file that begins as a Debian package but cannot be read as one.
class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether `bytes` begin as an ar archive, the container of a Debian package.
bool looksLikePackage(std::span<const std::uint8_t> bytes);

// The "Version" field of the control file of the Debian package `bytes`, as
// written there (blanks around it removed). The package is outside input: the
// control archive (plain, gz, xz or zst) and its control file are read only up
// to a few MiB. Throws PackageError when `bytes` are no readable package or its
// control file names no version.
std::string packageVersion(std::span<const std::uint8_t> bytes);

}  // namespace pelvaro::debian
