// Files as the programs touch them: read whole within a bound, replaced
// whole, or made new, never blocking on whatever a name turns out to hold.
// The steps of a save that can fail once bytes are being written go through
// FileEnv, so a test can fail any one of them and look at what is left on
// disk, as leveldb's tests do with its Env.
#ifndef DRELMAR_PLATFORM_FILES_H_
#define DRELMAR_PLATFORM_FILES_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace drelmar {

// A failed step of reading or writing a file. what() is the text shown to
// the user; code() is kReadBeyondEndOfFile, kDiskFull or the system's errno.
class EInOutError : public std::runtime_error {
 public:
  // Below zero, where no errno is: a short read or write has no errno of its
  // own, and must not read as one (100 is ENETDOWN on Linux).
  static constexpr int kReadBeyondEndOfFile = -1;
  static constexpr int kDiskFull = -2;

  EInOutError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

  static EInOutError ReadBeyondEndOfFile() {
    return {kReadBeyondEndOfFile, "Read beyond end of file"};
  }
  static EInOutError DiskFull() { return {kDiskFull, "Disk full"}; }
  // From errno: the system's own reason.
  static EInOutError FromErrno(int error);

 private:
  int code_;
};

// A name that holds no file to read or write: a named pipe, a device, a
// socket or a folder, or a file larger than its reader's bound. It is
// refused before anything is read from it, and never written over.
class EFileRefused : public EInOutError {
 public:
  using EInOutError::EInOutError;
  // `mode` is not a regular file's (st_mode); code() EINVAL.
  static EFileRefused NotARegularFile(mode_t mode);
  // Larger than `max_bytes`; code() EFBIG. `for_what`, when given, says
  // what the file was to be ("a list of servers").
  static EFileRefused TooLarge(std::size_t max_bytes, const char* for_what = nullptr);
};

// The bytes of the regular file at `path`, at most `max_bytes` of them. It is
// opened without waiting and checked before it is read: anything but a
// regular file, or one larger than `max_bytes`, throws EFileRefused (code()
// EINVAL or EFBIG), so a named pipe or a device never holds the caller up.
// Other failures throw EInOutError with the system's reason.
std::vector<std::uint8_t> ReadRegularFile(const std::string& path, std::size_t max_bytes);

// Whether `path` names anything, its links followed: false for an absent
// name, and for one in a folder that may not be searched, where nothing can
// be told about it.
bool PathExists(const std::string& path);

// The file steps of a save that can fail once the new bytes are being
// written, each as its POSIX namesake (-1 with errno on failure). Tests put
// one under a save that fails a chosen step.
class FileEnv {
 public:
  virtual ~FileEnv() = default;
  virtual ssize_t WriteAt(int fd, const void* data, std::size_t size, off_t offset);
  virtual int Truncate(int fd, off_t length);
  virtual int Sync(int fd);
  virtual int Close(int fd);
  virtual int Rename(const char* from, const char* to);
};

// The real file system.
FileEnv& DefaultFileEnv();

// Writes `bytes` to `path`. Only a regular file is written, or a symbolic
// link that leads to one or to nothing: anything else (a device, a named
// pipe) throws EFileRefused and stays as it is. A file the user may not
// write is refused with the system's reason, as rewriting it would be.
// Otherwise the bytes go to a hidden temporary file beside the old one,
// which they replace only once complete and flushed, keeping its owner and
// mode; temporary files a killed save left behind are cleared first. Where
// the folder cannot take that file (the user may write the file but not its
// folder) the file is rewritten in place instead. A symbolic link stays a
// link: its target gets the bytes. On failure EInOutError is thrown and the
// old file is left as it was, in place as far as the disk allows.
void ReplaceFile(std::span<const std::uint8_t> bytes, const std::string& path,
                 FileEnv& env = DefaultFileEnv());

// Creates `path` with `mode`, holding `bytes`, flushed. Returns false,
// writing nothing, when something of that name exists already. Other
// failures throw EInOutError and leave no file behind.
bool WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes, mode_t mode,
                  FileEnv& env = DefaultFileEnv());

// Creates `folder` and the folders on its way that are missing, like
// mkdir -p, each with `mode`. Throws EInOutError.
void MakeFolders(const std::string& folder, mode_t mode);

// An exclusive advisory lock on a file, by which cooperating programs say
// that one of them alone owns what the file stands for (flock here;
// LockFileEx on Windows). It belongs to this one open of the file: a second
// lock of the same file is refused even within the same process, and the
// lock goes with the object or with the process however it ends. Programs
// this one starts do not inherit it.
class FileLock {
 public:
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on `path` without waiting, making the file (empty, with
  // `mode`) when there is none. Returns the lock; null when it is held
  // elsewhere (`*error` EWOULDBLOCK) or the file cannot be opened or made
  // (`*error` the system's errno). Whatever the name holds, it never blocks.
  static std::unique_ptr<FileLock> TryTake(const std::string& path, mode_t mode, int* error);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_FILES_H_
