// Files as the programs touch them: read whole within a bound, replaced
// whole, or made new, never blocking on whatever a name turns out to hold.
// The steps of a save that can fail once bytes are being written go through
// FileEnv, so a test can fail any one of them and look at what is left on
// disk, as leveldb's tests do with its Env. Its types are the language's
// and ours, never a system's: a Windows HANDLE is no descriptor, and its
// sizes are no off_t. Failures carry an errno code of <cerrno>, which a form
// for a system without errno maps its own errors onto.
#ifndef DRELMAR_PLATFORM_FILES_H_
#define DRELMAR_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace drelmar {

// Who may do what with a new file or folder, as POSIX writes it: 0600 reads
// and writes for its owner alone. Where the system has no such bits, a mode
// that gives the group and others nothing makes the file its user's alone,
// and any other leaves it the rights its folder gives.
using FileMode = std::uint32_t;

// What a name in the file system holds, its links followed.
enum class FileKind { kRegular, kFolder, kNamedPipe, kDevice, kSocket, kOther };

// An open file as the system knows it: a descriptor on POSIX, a HANDLE on
// Windows. Both fit in a pointer's width, and both systems mark "none" with
// all bits set (-1, INVALID_HANDLE_VALUE), which is what a default one
// holds. It owns nothing: whoever opened the file closes it.
class FileHandle {
 public:
  constexpr FileHandle() = default;
  constexpr explicit FileHandle(std::intptr_t native) : native_(native) {}
  constexpr bool valid() const { return native_ != kNone; }
  constexpr std::intptr_t native() const { return native_; }
  friend constexpr bool operator==(FileHandle, FileHandle) = default;

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t native_ = kNone;
};

// What tells one state of a file from another without reading it: which
// file the name leads to (device and inode; a volume and a file index on
// Windows), its size, and when its bytes and its status last changed, to
// the nanosecond where the system keeps that. Equal keys: nothing is known
// to have changed. A file swapped in under the name, or rewritten in place,
// gives another key, even at the same size within the same second.
struct FileKey {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970, the bytes' last change
  std::int64_t changed_ns = 0;   // since 1970, the status' last change
  friend bool operator==(const FileKey&, const FileKey&) = default;
};

// A name's file as it stands, its links followed.
struct FileStatus {
  FileKind kind = FileKind::kOther;
  FileKey key;
};

// The file that `path` names, its symbolic links followed. Nothing, with
// errno saying why, when it cannot be looked at: ENOENT when there is no
// such name (or a link leads nowhere), EACCES when a folder on the way may
// not be searched. Never opens the file, so a device or a named pipe is
// looked at without anything of its own happening.
std::optional<FileStatus> StatusOf(const std::string& path);

// What `path` holds once opened for reading and writing, looked at through
// the open file and closed again: whether this process may write what is
// there now, and whether it is still a regular file after a look by name.
// Opens without waiting, so a named pipe swapped in meanwhile holds nothing
// up. Nothing, with errno, when it cannot be opened so (EACCES: the user
// may not write it).
std::optional<FileStatus> StatusOfWritable(const std::string& path);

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
  // What the name holds instead of a regular file; code() EINVAL.
  static EFileRefused NotARegularFile(FileKind kind);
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
// written, each as its POSIX namesake: -1 with errno on failure. Tests put
// one under a save that fails a chosen step; each default is the system's.
class FileEnv {
 public:
  virtual ~FileEnv() = default;
  // Writes up to `size` bytes at `offset`; the count written (0 only when
  // the disk takes no more).
  virtual std::int64_t WriteAt(FileHandle file, const void* data, std::size_t size,
                               std::int64_t offset);
  // Cuts or extends the file to `length` bytes; 0 on success.
  virtual int Truncate(FileHandle file, std::int64_t length);
  // Flushes the file's bytes and size to the disk; 0 on success.
  virtual int Sync(FileHandle file);
  // Closes the file, which is gone whatever the result; 0 on success.
  virtual int Close(FileHandle file);
  // Gives `from` the name `to`, in one step, replacing a file of that name;
  // 0 on success.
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
bool WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes, FileMode mode,
                  FileEnv& env = DefaultFileEnv());

// Creates `folder` and the folders on its way that are missing, like
// mkdir -p, each with `mode`; those there already are left as they are.
// Throws EInOutError with the system's reason for the first that cannot be
// made.
void MakeFolders(const std::string& folder, FileMode mode);

// Gives the file `from` the name `to`, replacing a file of that name, in one
// step. False, with errno saying why, when it could not.
bool RenameFile(const std::string& from, const std::string& to);

// Removes the file `path` (not a folder). False, with errno saying why
// (ENOENT: there was none), when it could not.
bool RemoveFile(const std::string& path);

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
  static std::unique_ptr<FileLock> TryTake(const std::string& path, FileMode mode, int* error);

 private:
  explicit FileLock(FileHandle file) : file_(file) {}
  FileHandle file_;
};

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_FILES_H_
