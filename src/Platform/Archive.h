#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace pelvaro::archive {

// A failed archive operation. `kind` tells the caller which of its own messages
// fits; what() names the cause.
class ArchiveError : public std::runtime_error {
 public:
  enum class Kind {
    createFailed,       // the archive file could not be created
    compressionFailed,  // the compressor could not be set up
    writeFailed,        // an entry could not be written into the archive
    unreadable,         // not such an archive, damaged, or unreadable
    refused,            // an entry that extraction does not accept, or a cap was passed
    unexpectedName,     // a safe entry whose top-level name is not among the accepted ones
    targetUnavailable,  // the extraction folder cannot be opened
    extractFailed,      // an entry could not be written into the extraction folder
    noSpace,            // the extraction would leave less free space than asked for, or the disk is full
    damaged,            // an archive of this kind, but cut short or damaged inside
    beyondDeclared,     // more bytes below a top-level name than `maxBytesBelow` allows
  };

  ArchiveError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Writes the contents of `folder` (not the folder itself: paths are relative to
// it) as a tar archive compressed with zstd, its frame carrying a checksum of
// the whole content, into `file`, created with mode 0600 (an existing file is
// truncated and given that mode; a device keeps its own). A write that fails
// for a full disk, the last one too, ends it with `noSpace`. Entries carry
// type, path, data, permission bits and modification time only; folders come
// before their contents, and anything that is neither a regular file nor a
// folder is left out. `onFile` is
// called after each file; a stop request ends the write with CancellationError.
// Entries named in `leading` (top-level names) come first, in that order, so
// that a reader finds them without reading the rest. The caller removes a
// partly written file.
void writeTarZstd(const std::filesystem::path& folder, const std::filesystem::path& file,
                  const std::function<void()>& onFile = {}, std::stop_token stop = {},
                  const std::vector<std::string>& leading = {});

// What an extraction accepts besides plain files and folders at safe relative paths.
struct ExtractionLimits {
  std::set<std::string> topLevelNames;  // allowed first path components
  std::uint64_t maxTotalBytes = 0;      // bytes of all files together
  std::uint64_t maxEntries = 0;
  // The largest file below a first path component, for the components named.
  std::map<std::string, std::uint64_t> maxFileBytesBelow = {};
  // Free space the target's file system keeps: the archive file's own size
  // must fit above it before anything is unpacked, each file's size before it
  // is written, and it is checked again every 64 MiB written.
  std::uint64_t keepFreeBytes = 0;
  // The bytes of all files below a first path component together, for the
  // components named (what the archive itself declares); passing it ends the
  // extraction with `beyondDeclared` as soon as the bytes written exceed it.
  std::map<std::string, std::uint64_t> maxBytesBelow = {};
  // Decides for each file, after the caps above and before anything of it is
  // written, whether it is unpacked (true) or its data skipped (false); given
  // the path's components. It may throw to end the extraction.
  std::function<bool(const std::vector<std::string>&)> keepFile = {};
  // The caller has run verifyZstdFrames on the file already.
  bool framesVerified = false;
};

// Decompresses every zstd frame of the file to nowhere, so that each frame's
// content checksum is compared before anything is read from it: a tar reader
// stops at the archive's end and may never reach the checksum behind it. A
// mismatch or a frame cut short fails with `damaged`; frames without a
// checksum (archives of earlier versions) are only decoded, and a file that is
// no zstd stream is left to the tar reader. A stop request ends it with
// CancellationError.
void verifyZstdFrames(const std::filesystem::path& file, std::stop_token stop = {});

// Unpacks a tar archive (plain or zstd-compressed) into the existing folder
// `target`, treating the archive as outside input: an absolute path, a ".."
// component, a path more than 32 levels deep, a link of either kind, a device, a
// FIFO, a socket, an entry already extracted, or passing a cap ends the
// extraction with `refused`; a top-level name not in `limits` with
// `unexpectedName`; running short of the free space to keep with `noSpace`.
// A file that is no such archive fails with `unreadable`, one that is but ends
// early or is damaged after its start with `damaged`; so does one whose zstd
// checksum does not match its content, found before anything is written
// (archives without a checksum are read all the same).
// Files are created with mode 0600 and folders
// with 0700, whatever the archive says, and never through a link. What was
// extracted before a failure stays; cleaning up is the caller's.
void extractTarZstd(const std::filesystem::path& archiveFile, const std::filesystem::path& target,
                    const ExtractionLimits& limits, std::stop_token stop = {});

// The data of the file entry at the top-level name `name`, read without
// writing anything, stopping at that entry; nothing when the archive ends
// without it. An entry larger than `maxBytes` fails with `refused`; the
// archive's own failures as in `extractTarZstd`.
std::optional<std::string> readTarZstdEntry(const std::filesystem::path& archiveFile, const std::string& name,
                                            std::uint64_t maxBytes);

}  // namespace pelvaro::archive
