/*
 * Packs a folder into a zstd-compressed tar and reads such archives back under limits. When
 * writing, the sorted entries go through libarchive's tar writer into a sink that compresses them
 * into the open file. Extraction first decompresses the archive once to check it, unless the
 * limits say this was done, then takes it entry by entry: name, type and declared size are tested
 * before a file is created, and the bytes are counted again while they are written. Failures are
 * thrown with a kind that callers can tell apart, and what was written before a failure is not
 * removed here.
 */
#include "Platform/Archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Cancellation.h"
#include "Platform/FileDescriptor.h"

namespace pelvaro::archive {

namespace fs = std::filesystem;
using Kind = ArchiveError::Kind;

namespace {

// Deeper trees are no use to any archive of ours, and thousands of levels would
// exhaust file descriptors when the caller removes what was extracted.
constexpr std::size_t kMaxDepth = 32;

// libarchive converts names through the current locale's character set and fails
// (or worse) on non-ASCII names under the "C" locale. A UTF-8 locale for the
// calling thread alone leaves the rest of the process as it is.
class ScopedUtf8Locale {
 public:
  // Only the character type category is replaced. When the locale cannot be made, the object does
  // nothing and the thread keeps the locale it had.
  ScopedUtf8Locale() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (utf8_) previous_ = ::uselocale(utf8_);
  }
  ~ScopedUtf8Locale() {
    // The previous locale is put back before the other is freed, because a locale in use must not
    // be freed. This has to happen on the thread that ran the constructor.
    if (!utf8_) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }
  // A copy would free the same locale twice.
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = nullptr;
};

struct WriterFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct ReaderFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

std::string archiveMessage(struct archive* a) {
  // The text is null when libarchive has recorded no error, and a std::string must not be built
  // from null.
  const char* text = archive_error_string(a);
  return text ? text : "unbekannter Fehler";
}

std::string inQuotes(std::string_view name) { return "„" + std::string(name) + "“"; }

// The regular files and folders below `folder`, relative to it, each folder
// before its contents, those below the `leading` top-level names first.
std::vector<fs::path> entriesBelow(const fs::path& folder, const std::vector<std::string>& leading) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    // Asks about the entry itself, so a symbolic link is seen as a link and left out, whatever it
    // points to. The iterator does not descend into linked folders either.
    const auto type = it->symlink_status(error).type();
    if (error) break;
    if (type == fs::file_type::regular || type == fs::file_type::directory)
      entries.push_back(it->path().lexically_relative(folder));
  }
  // An error ends the loop just as the end of the folder does; without this test a partly read
  // folder would pass as complete.
  if (error)
    throw ArchiveError(Kind::writeFailed,
                       "Der Ordner " + inQuotes(folder.string()) + " ließ sich nicht lesen: " + error.message());
  // The position of the top-level name in `leading`; names not listed all get its length and so
  // come last. With {"a", "b"}, "a/x" ranks 0, "b" 1 and "c" 2.
  const auto rank = [&](const fs::path& entry) {
    const auto first = entry.begin() == entry.end() ? std::string() : entry.begin()->string();
    return std::find(leading.begin(), leading.end(), first) - leading.begin();
  };
  std::sort(entries.begin(), entries.end(), [&](const fs::path& a, const fs::path& b) {
    const auto rankA = rank(a), rankB = rank(b);
    // A folder's path is a prefix of the paths below it and therefore compares smaller, which
    // keeps each folder before its contents.
    return rankA != rankB ? rankA < rankB : a.native() < b.native();
  });
  return entries;
}

// Writes one entry; true when it was a file.
bool writeEntry(struct archive* a, const fs::path& folder, const fs::path& relative) {
  const fs::path full = folder / relative;
  const auto fail = [&](const std::string& cause) {
    throw ArchiveError(Kind::writeFailed, inQuotes(relative.string()) + ": " + cause);
  };
  // The entry may have been replaced since the listing: a link in its place makes the open fail,
  // and type and size are then asked of the opened file, not of the path.
  FileDescriptor fd(::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;

  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_copy_pathname(entry.get(), relative.c_str());
  archive_entry_set_filetype(entry.get(), S_ISDIR(info.st_mode) ? AE_IFDIR : AE_IFREG);
  // Keeps the permission bits and drops the file type, which is set separately.
  archive_entry_set_perm(entry.get(), info.st_mode & 07777);
  archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  // A tar header stands before the data, so the size has to be known now.
  archive_entry_set_size(entry.get(), S_ISREG(info.st_mode) ? info.st_size : 0);
  // libarchive's codes fall as the trouble grows. A warning still leaves a usable entry, so only
  // codes below it count as failure.
  if (archive_write_header(a, entry.get()) < ARCHIVE_WARN) fail(archiveMessage(a));
  if (!S_ISREG(info.st_mode)) return false;

  std::array<char, 64 * 1024> buffer{};
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A signal interrupted the read before any data came; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::strerror(errno));
    if (n == 0) break;
    if (archive_write_data(a, buffer.data(), static_cast<std::size_t>(n)) < 0) fail(archiveMessage(a));
  }
  // Finished explicitly, so that an error in completing this entry is reported under its name.
  if (archive_write_finish_entry(a) < ARCHIVE_WARN) fail(archiveMessage(a));
  return true;
}

// The path's components without "." and empty ones.
std::vector<std::string> pathComponents(std::string_view name) {
  std::vector<std::string> components;
  std::size_t start = 0;
  // For "a/" the last round starts at the length of the name, finds an empty part and ends the
  // loop. "./a//b/" gives "a" and "b".
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = slash + 1;
  }
  return components;
}

// The path's components; refuses what could lead outside the target or to a
// name the caller does not expect.
std::vector<std::string> safeComponents(std::string_view name, const ExtractionLimits& limits) {
  const auto refuse = [&](const char* why) {
    throw ArchiveError(Kind::refused, "Der Eintrag " + inQuotes(name) + " wird nicht entpackt: " + why);
  };
  // Has to be the first test, since front() on an empty name is undefined. refuse() throws, so no
  // later test runs after it.
  if (name.empty()) refuse("leerer Pfad");
  if (name.front() == '/') refuse("absoluter Pfad");
  const auto components = pathComponents(name);
  // Refused wherever it stands, even in "a/../a/x", which would lead back inside.
  if (std::find(components.begin(), components.end(), "..") != components.end()) refuse("„..“ im Pfad");
  // A name such as "./" leaves no components and passes; extractTarZstd skips it for a folder and
  // refuses it for a file.
  if (!components.empty() && !limits.topLevelNames.contains(components.front()))
    throw ArchiveError(Kind::unexpectedName,
                       "Der Eintrag " + inQuotes(name) + " wird nicht entpackt: unerwarteter Name");
  if (components.size() > kMaxDepth) refuse("zu tief verschachtelt");
  return components;
}

// Opens (creating when missing) the folder at `components` below `root`, never
// following a link.
FileDescriptor openFolder(int root, const std::vector<std::string>& components, std::size_t count,
                          std::string_view name) {
  // Works on a duplicate, so the caller's root stays open for the next entry. With a count of 0
  // the duplicate itself is the result, which serves files at the top level.
  FileDescriptor current(::dup(root));
  for (std::size_t i = 0; i < count; ++i) {
    const char* component = components[i].c_str();
    // A folder that exists already is fine, as archives may name a file before its folder or leave
    // the folder out. Whether it really is a folder is settled by the open below.
    if (::mkdirat(current.get(), component, 0700) != 0 && errno != EEXIST)
      throw ArchiveError(Kind::extractFailed, inQuotes(name) + ": " + std::strerror(errno));
    // Each step starts from the descriptor of the folder before it and fails on a link or a file,
    // so the path is never resolved as a whole.
    FileDescriptor next(::openat(current.get(), component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid())
      throw ArchiveError(Kind::refused,
                         "Der Eintrag " + inQuotes(name) + " wird nicht entpackt: " + std::strerror(errno));
    current = std::move(next);
  }
  return current;
}

// Refuses to go on when `upcoming` more bytes would leave less than the limit's
// free space on the target's file system. A file system that cannot tell is
// not held up.
void requireFreeSpace(int target, std::uint64_t upcoming, const ExtractionLimits& limits) {
  // A limit of 0 switches the check off, however many bytes are to come.
  if (limits.keepFreeBytes == 0) return;
  struct statvfs info {};
  if (::fstatvfs(target, &info) != 0) return;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize; widening it first
  // keeps the product from overflowing a narrower type.
  const std::uint64_t available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // Subtracts only after the first comparison, so the unsigned difference cannot wrap. With 100
  // bytes available, 30 to keep and 80 to come, 70 < 80 throws.
  if (available < limits.keepFreeBytes || available - limits.keepFreeBytes < upcoming)
    throw ArchiveError(Kind::noSpace, "Zu wenig freier Speicher: " + std::to_string(available) + " Bytes frei, " +
                                          std::to_string(upcoming) + " Bytes benötigt.");
}

// The zstd level libarchive writes by default, which backups always had.
constexpr int kZstdLevel = 3;

bool isZstdMagic(std::span<const unsigned char> head) {
  return head.size() >= 4 && head[0] == 0x28 && head[1] == 0xB5 && head[2] == 0x2F && head[3] == 0xFD;
}

struct CompressorFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DecompressorFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The zstd stream under the tar writer. libarchive's own zstd filter cannot
// put a content checksum into the frame; this one does, so that a reader finds
// any byte of the archive's content changed. libarchive drops what its close
// callback returns, and the end of the frame (for a small archive, all of it)
// is written there: the sink keeps the error of its last failed write for the
// caller to ask.
class ZstdFileSink {
 public:
  explicit ZstdFileSink(int fd) : fd_(fd), context_(ZSTD_createCCtx()), buffer_(ZSTD_CStreamOutSize()) {
    // The context is tested first because the calls after it need one. Both settings stay in the
    // context for the whole frame.
    if (!context_ || ZSTD_isError(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, kZstdLevel)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_checksumFlag, 1)))
      throw ArchiveError(Kind::compressionFailed, "zstd");
  }

  static la_ssize_t write(struct archive* a, void* self, const void* data, std::size_t size) {
    // compress() returns true only when all input was taken, so the full size is reported; a
    // smaller number would tell libarchive that a rest is still to be written.
    return static_cast<ZstdFileSink*>(self)->compress(a, data, size, ZSTD_e_continue) ? static_cast<la_ssize_t>(size)
                                                                                      : -1;
  }
  static int close(struct archive* a, void* self) {
    // No new input: this writes out what zstd still holds and then the checksum.
    return static_cast<ZstdFileSink*>(self)->compress(a, nullptr, 0, ZSTD_e_end) ? ARCHIVE_OK : ARCHIVE_FATAL;
  }

  // The errno of the write that failed; 0 while none has.
  int writeError() const { return writeError_; }

 private:
  bool compress(struct archive* a, const void* data, std::size_t size, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, size, 0};
    while (true) {
      ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
      const std::size_t left = ZSTD_compressStream2(context_.get(), &out, &in, mode);
      if (ZSTD_isError(left)) {
        // zstd errors carry no errno. EIO keeps them from being taken for a full disk in
        // writeTarZstd, and writeError_ stays 0.
        archive_set_error(a, EIO, "%s", ZSTD_getErrorName(left));
        return false;
      }
      if (!writeAll(a, out.pos)) return false;
      // While data is coming, a call is done once its input is used up, even if zstd keeps some of
      // it back. At the end only a return of 0 means that the frame is completely written out.
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return true;
    }
  }

  bool writeAll(struct archive* a, std::size_t size) {
    std::size_t written = 0;
    // write() may take fewer bytes than offered, so it goes on behind the part already written.
    while (written < size) {
      const ssize_t n = ::write(fd_, buffer_.data() + written, size - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved at once, before another call can change errno.
        writeError_ = errno;
        archive_set_error(a, writeError_, "%s", std::strerror(writeError_));
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
  std::unique_ptr<ZSTD_CCtx, CompressorFree> context_;
  std::vector<char> buffer_;
  int writeError_ = 0;
};

}  // namespace

// Decompresses the whole file and throws the output away, which makes zstd compare each checksum a
// frame carries. A file that cannot be opened, or that does not start as a zstd frame, is passed
// over without error: extractTarZstd leaves these to ArchiveReader, which also reads plain tar.
void verifyZstdFrames(const fs::path& file, std::stop_token stop) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return;
  const std::unique_ptr<ZSTD_DCtx, DecompressorFree> context(ZSTD_createDCtx());
  if (!context) throw ArchiveError(Kind::unreadable, "kein Speicher");
  std::vector<unsigned char> input(ZSTD_DStreamInSize());
  std::vector<unsigned char> output(ZSTD_DStreamOutSize());
  bool first = true;
  std::size_t frameLeft = 0;  // 0 between frames
  while (true) {
    // Asked once per block read, so a stop takes effect within a large archive too.
    throwIfCancelled(stop);
    const ssize_t n = ::read(fd.get(), input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ArchiveError(Kind::unreadable, std::strerror(errno));
    if (n == 0) break;
    if (first && !isZstdMagic(std::span(input.data(), static_cast<std::size_t>(n)))) return;
    first = false;
    ZSTD_inBuffer in{input.data(), static_cast<std::size_t>(n), 0};
    // One block of input can yield more output than the buffer holds, and can contain the end of
    // one frame and the start of the next; the context begins the new frame by itself.
    while (in.pos < in.size) {
      ZSTD_outBuffer out{output.data(), output.size(), 0};
      // 0 when a frame is complete and all its output delivered; otherwise a hint of how much
      // input is wanted, or an error code.
      frameLeft = ZSTD_decompressStream(context.get(), &out, &in);
      if (ZSTD_isError(frameLeft)) throw ArchiveError(Kind::damaged, ZSTD_getErrorName(frameLeft));
    }
  }
  if (frameLeft != 0) throw ArchiveError(Kind::damaged, "zstd: das Archiv endet mitten in einem Block");
}

namespace {

// Whether the file starts as one of our archives does: a zstd frame, or a
// plain tar header. A failure to read such a file means it is damaged or cut.
bool startsLikeArchive(const fs::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  std::array<unsigned char, 263> head{};
  const ssize_t n = ::read(fd.get(), head.data(), head.size());
  // The length is tested before the cast, since a failed read gives -1, which would become a huge
  // size.
  if (n >= 4 && isZstdMagic(std::span(head.data(), static_cast<std::size_t>(n)))) return true;
  // The tar magic stands at offset 257 and is 5 bytes long, hence at least 262 bytes.
  return n >= 262 && std::memcmp(head.data() + 257, "ustar", 5) == 0;
}

// A reader of a tar archive, plain or zstd-compressed, that tells a file that
// is no such archive from one that is cut short or damaged.
class ArchiveReader {
 public:
  explicit ArchiveReader(const fs::path& file) : file_(file), a_(archive_read_new()) {
    if (!a_) throw ArchiveError(Kind::unreadable, "kein Speicher");
    // Only this filter and this format are enabled, so a zip file, for example, fails with the
    // kind unreadable.
    archive_read_support_filter_zstd(a_.get());
    archive_read_support_format_tar(a_.get());
    if (archive_read_open_filename(a_.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) fail();
  }

  // The next entry, or nullptr at the end.
  archive_entry* next() {
    // The entry belongs to the reader and is reused for the next header, so callers must take what
    // they need from it before calling again.
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a_.get(), &entry);
    if (status == ARCHIVE_EOF) return nullptr;
    if (status < ARCHIVE_WARN) fail();
    // From here on a failure is damage, without another look at the start of the file.
    started_ = true;
    return entry;
  }

  void skipData() {
    if (archive_read_data_skip(a_.get()) < ARCHIVE_WARN) fail();
  }

  // Up to `size` bytes of the current entry's data; 0 at its end.
  std::size_t read(char* buffer, std::size_t size) {
    const la_ssize_t n = archive_read_data(a_.get(), buffer, size);
    // Here a warning fails as well: its code is negative and would turn into a huge length in the
    // cast.
    if (n < 0) fail();
    return static_cast<std::size_t>(n);
  }

 private:
  [[noreturn]] void fail() const {
    // An archive cut within its first header has not started, but its first bytes still show what
    // it is. That separates a damaged archive from a file of another sort.
    const bool damaged = started_ || startsLikeArchive(file_);
    throw ArchiveError(damaged ? Kind::damaged : Kind::unreadable, archiveMessage(a_.get()));
  }

  fs::path file_;
  std::unique_ptr<struct archive, ReaderFree> a_;
  bool started_ = false;
};

}  // namespace

void writeTarZstd(const fs::path& folder, const fs::path& file, const std::function<void()>& onFile,
                  std::stop_token stop, const std::vector<std::string>& leading) {
  ScopedUtf8Locale locale;
  // Listed before the output is created, so a new archive placed inside the folder does not
  // contain itself.
  const auto entries = entriesBelow(folder, leading);

  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  // A file that was there keeps its mode through the truncation; a device or
  // pipe written to is not ours to change.
  struct stat info {};
  // The tests stop at the first failure, so errno belongs to the call that failed.
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || (S_ISREG(info.st_mode) && ::fchmod(fd.get(), 0600) != 0))
    throw ArchiveError(Kind::createFailed, inQuotes(file.string()) + ": " + std::strerror(errno));

  // Declared before the writer and therefore destroyed after it: when an exception leaves the
  // writer open, freeing it still runs the close callback, which uses the sink and the descriptor.
  ZstdFileSink sink(fd.get());
  std::unique_ptr<struct archive, WriterFree> a(archive_write_new());
  if (!a) throw ArchiveError(Kind::compressionFailed, "kein Speicher");
  // Adds extended headers only where the plain tar format is not enough, such as for long names.
  // No libarchive filter is set, because the sink does the compression.
  if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_open2(a.get(), &sink, nullptr, &ZstdFileSink::write, &ZstdFileSink::close, nullptr) != ARCHIVE_OK)
    throw ArchiveError(Kind::writeFailed, archiveMessage(a.get()));

  const auto diskFull = [](int error) { return error == ENOSPC || error == EDQUOT; };
  try {
    for (const auto& relative : entries) {
      throwIfCancelled(stop);
      // Called for files, not for folders, once the file's data has been handed over; its last
      // bytes may still be waiting in the compressor.
      if (writeEntry(a.get(), folder, relative) && onFile) onFile();
    }
    // Closed here and not left to the deleter, whose result nobody sees. The sink is asked as
    // well, since a failure in the final bytes may show only there.
    if (archive_write_close(a.get()) != ARCHIVE_OK || sink.writeError() != 0)
      throw ArchiveError(Kind::writeFailed, archiveMessage(a.get()));
  } catch (const ArchiveError& error) {
    // A write that failed for lack of space is thrown again under its own kind with the same
    // message; other kinds pass unchanged.
    if (error.kind() == Kind::writeFailed && (diskFull(archive_errno(a.get())) || diskFull(sink.writeError())))
      throw ArchiveError(Kind::noSpace, error.what());
    throw;
  }
  // Some file systems report a failed write only on closing. The writer is closed by now and does
  // not touch the descriptor again.
  if (!fd.close())
    throw ArchiveError(diskFull(errno) ? Kind::noSpace : Kind::writeFailed,
                       inQuotes(file.string()) + ": " + std::strerror(errno));
}

void extractTarZstd(const fs::path& archiveFile, const fs::path& target, const ExtractionLimits& limits,
                    std::stop_token stop) {
  ScopedUtf8Locale locale;
  // Everything is created relative to this descriptor, so extraction stays in the same folder even
  // if its path is renamed meanwhile.
  FileDescriptor root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid())
    throw ArchiveError(Kind::targetUnavailable, inQuotes(target.string()) + ": " + std::strerror(errno));

  // Runs before the first file is created, so an archive found damaged here leaves nothing in the
  // target.
  if (!limits.framesVerified) verifyZstdFrames(archiveFile, stop);
  ArchiveReader reader(archiveFile);

  std::error_code sizeError;
  const auto archiveBytes = fs::file_size(archiveFile, sizeError);
  // A first rough test with the compressed size, before the sizes of the entries are known. An
  // unknown size counts as 0, which still checks the reserve.
  requireFreeSpace(root.get(), sizeError ? 0 : archiveBytes, limits);

  constexpr std::uint64_t kSpaceCheckInterval = 64ull << 20;
  std::uint64_t entries = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t nextSpaceCheck = kSpaceCheckInterval;
  std::map<std::string, std::uint64_t> bytesBelow;
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    throwIfCancelled(stop);
    archive_entry* entry = reader.next();
    if (!entry) break;
    const char* rawName = archive_entry_pathname(entry);
    // An entry without a name becomes an empty one, which safeComponents refuses.
    const std::string name = rawName ? rawName : "";
    // Counted before the other tests, so folders and files that are later left out count too.
    if (++entries > limits.maxEntries)
      throw ArchiveError(Kind::refused, "Das Archiv hat mehr als " + std::to_string(limits.maxEntries) + " Einträge.");
    const auto components = safeComponents(name, limits);
    const auto type = archive_entry_filetype(entry);
    // A hard link can carry the type of a regular file, so the link fields are tested besides the
    // type.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
      throw ArchiveError(Kind::refused, "Der Eintrag " + inQuotes(name) + " ist weder Datei noch Ordner.");
    if (components.empty()) {
      if (type == AE_IFDIR) continue;
      throw ArchiveError(Kind::refused, "Der Eintrag " + inQuotes(name) + " hat keinen Namen.");
    }
    if (type == AE_IFDIR) {
      // Only the creation matters here, missing parents included; the returned descriptor is
      // dropped.
      openFolder(root.get(), components, components.size(), name);
      continue;
    }

    // Limits go by the top-level name; a name without its own limit falls back to the total.
    const auto fileCap = limits.maxFileBytesBelow.find(components.front());
    const std::uint64_t maxFileBytes =
        fileCap == limits.maxFileBytesBelow.end() ? limits.maxTotalBytes : fileCap->second;
    const auto groupCap = limits.maxBytesBelow.find(components.front());
    const std::uint64_t maxGroupBytes =
        groupCap == limits.maxBytesBelow.end() ? limits.maxTotalBytes : groupCap->second;
    // Starts at 0 for a new name and runs on over all files below it. References into a map stay
    // valid when further names are added.
    std::uint64_t& groupBytes = bytesBelow[components.front()];
    const auto tooLarge = [&] {
      return ArchiveError(Kind::beyondDeclared,
                          "Das Archiv enthält unter " + inQuotes(components.front()) + " mehr, als es ankündigt.");
    };
    // Refuses by the declared size before anything is created. A header may lack the size, so the
    // loop below counts the real bytes in any case.
    if (archive_entry_size_is_set(entry)) {
      const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
      // Compares with what is left instead of adding, as a huge declared size could wrap the sum.
      // With 1000 allowed and 900 written, 200 > 100 is refused; the loop below keeps the total
      // within the limit.
      if (size > limits.maxTotalBytes - totalBytes)
        throw ArchiveError(Kind::refused, "Das Archiv ist größer als erlaubt.");
      if (size > maxFileBytes)
        throw ArchiveError(Kind::refused, "Der Eintrag " + inQuotes(name) + " ist größer als erlaubt.");
      if (size > maxGroupBytes - std::min(groupBytes, maxGroupBytes)) throw tooLarge();
      requireFreeSpace(root.get(), size, limits);
    }
    // A file left out has passed the tests of name and size, but adds nothing to the totals.
    if (limits.keepFile && !limits.keepFile(components)) {
      reader.skipData();
      continue;
    }
    const FileDescriptor parent = openFolder(root.get(), components, components.size() - 1, name);
    // Creates the file or fails, so a second entry with the same name, or a file that was there
    // before, is refused and not overwritten.
    FileDescriptor out(
        ::openat(parent.get(), components.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
      const Kind kind = errno == EEXIST ? Kind::refused : Kind::extractFailed;
      throw ArchiveError(kind, "Der Eintrag " + inQuotes(name) + " wird nicht entpackt: " + std::strerror(errno));
    }
    std::uint64_t fileBytes = 0;
    while (true) {
      const std::size_t n = reader.read(buffer.data(), buffer.size());
      if (n == 0) break;
      // Counted before writing, so the block that exceeds a limit never reaches the disk.
      totalBytes += n;
      fileBytes += n;
      groupBytes += n;
      if (totalBytes > limits.maxTotalBytes) throw ArchiveError(Kind::refused, "Das Archiv ist größer als erlaubt.");
      if (fileBytes > maxFileBytes)
        throw ArchiveError(Kind::refused, "Der Eintrag " + inQuotes(name) + " ist größer als erlaubt.");
      if (groupBytes > maxGroupBytes) throw tooLarge();
      // Asked again every 64 MiB, as other programs may fill the disk meanwhile. Nothing is
      // announced as upcoming, so just the reserve is tested.
      if (totalBytes >= nextSpaceCheck) {
        requireFreeSpace(root.get(), 0, limits);
        nextSpaceCheck = totalBytes + kSpaceCheckInterval;
      }
      std::size_t written = 0;
      while (written < n) {
        const ssize_t w = ::write(out.get(), buffer.data() + written, n - written);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw ArchiveError(Kind::extractFailed, inQuotes(name) + ": " + std::strerror(errno));
        written += static_cast<std::size_t>(w);
      }
    }
    if (!out.close()) throw ArchiveError(Kind::extractFailed, inQuotes(name) + ": " + std::strerror(errno));
  }
}

// Takes the first match and stops, so an entry put in front by `leading` is found without
// decompressing the rest.
std::optional<std::string> readTarZstdEntry(const fs::path& archiveFile, const std::string& name,
                                            std::uint64_t maxBytes) {
  ScopedUtf8Locale locale;
  ArchiveReader reader(archiveFile);
  std::array<char, 64 * 1024> buffer{};
  while (archive_entry* entry = reader.next()) {
    const char* rawName = archive_entry_pathname(entry);
    // Compares components, so "./x" matches the name "x". A name with a slash matches nothing, as
    // it is compared as a single component.
    if (!rawName || pathComponents(rawName) != std::vector<std::string>{name} ||
        archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry))
      continue;
    std::string data;
    while (const std::size_t n = reader.read(buffer.data(), buffer.size())) {
      // The data never grows beyond the limit, so the difference cannot wrap: with 100 allowed and
      // 60 held, 50 more exceed the 40 left.
      if (n > maxBytes - data.size())
        throw ArchiveError(Kind::refused, "Der Eintrag " + inQuotes(name) + " ist größer als erlaubt.");
      data.append(buffer.data(), n);
    }
    // An empty file gives an empty string, which callers can tell from a missing entry.
    return data;
  }
  return std::nullopt;
}

}  // namespace pelvaro::archive
