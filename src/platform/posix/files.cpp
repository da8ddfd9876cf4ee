// The files seam on POSIX: open(2), rename(2) and their kin.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace drelmar {

namespace {

// Owns a file descriptor for the length of one read or save.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  FileHandle handle() const { return FileHandle(fd_); }
  // Closes now and reports the close's own failure.
  void Close(FileEnv& env = DefaultFileEnv()) {
    const int fd = fd_;
    fd_ = -1;
    if (env.Close(FileHandle(fd)) != 0) throw EInOutError::FromErrno(errno);
  }

 private:
  int fd_;
};

int Descriptor(FileHandle file) {
  return static_cast<int>(file.native());
}

FileKind KindOf(mode_t mode) {
  return S_ISREG(mode)                    ? FileKind::kRegular
         : S_ISDIR(mode)                  ? FileKind::kFolder
         : S_ISFIFO(mode)                 ? FileKind::kNamedPipe
         : S_ISCHR(mode) || S_ISBLK(mode) ? FileKind::kDevice
         : S_ISSOCK(mode)                 ? FileKind::kSocket
                                          : FileKind::kOther;
}

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileKey KeyOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size), Nanoseconds(info.st_mtim),
          Nanoseconds(info.st_ctim)};
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names once its symbolic links are followed, so a save
// writes through a link and leaves the link itself in place. A dangling link
// gives its target, which the save then creates.
std::string FollowLinks(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    std::vector<char> target(4096);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return path;
    std::string next(target.data(), static_cast<std::size_t>(n));
    path = next.front() == '/' ? next : DirectoryOf(path) + "/" + next;
  }
  return path;
}

EInOutError WriteError(int error) {
  return error == ENOSPC || error == EFBIG || error == EDQUOT ? EInOutError::DiskFull()
                                                              : EInOutError::FromErrno(error);
}

// Writes all of `bytes` at `offset`.
void WriteBlock(FileEnv& env, FileHandle file, std::span<const std::uint8_t> bytes,
                std::int64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t n = env.WriteAt(file, bytes.data() + done, bytes.size() - done,
                                       offset + static_cast<std::int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriteError(errno);
    }
    if (n == 0) throw EInOutError::DiskFull();
    done += static_cast<std::size_t>(n);
  }
}

void Sync(FileEnv& env, FileHandle file) {
  if (env.Sync(file) != 0) throw WriteError(errno);
}

// The name prefix of a save's temporary file: hidden, and plainly ours, so a
// save that was killed leaves nothing that looks like the file and the next
// save can clear it away.
std::string TempPrefix(const std::string& target) {
  return "." + BaseNameOf(target) + ".tmp-";
}

void RemoveLeftoverTempFiles(const std::string& target) {
  const std::string folder = DirectoryOf(target);
  const std::string prefix = TempPrefix(target);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // mkstemp's six characters after the prefix, nothing else.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

// The new bytes in a temporary file beside `target`, renamed over it once
// complete and flushed. Returns false, having changed nothing, where the
// folder cannot take the temporary file or the rename, or where the new file
// could not keep the old one's owner; `existing` then decides whether the
// save can go on in place. Other failures throw.
bool SaveByRename(FileEnv& env, std::span<const std::uint8_t> bytes, const std::string& target,
                  const struct stat* existing, int* folder_error) {
  std::string temp_path = DirectoryOf(target) + "/" + TempPrefix(target) + "XXXXXX";
  FileDescriptor file(::mkstemp(temp_path.data()));
  if (file.get() < 0) {
    *folder_error = errno;
    return false;
  }
  try {
    if (existing) {
      // Keep who owns the file and who may read it.
      if ((existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) &&
          ::fchown(file.get(), existing->st_uid, existing->st_gid) != 0) {
        *folder_error = errno;
        ::unlink(temp_path.c_str());
        return false;
      }
      if (::fchmod(file.get(), existing->st_mode & 07777) != 0) throw EInOutError::FromErrno(errno);
    } else {
      // umask() can only be read by setting it, and it belongs to the whole
      // process: another thread creating a file in between would get mode
      // 0666 as it stands. The saves run where no other thread makes files
      // (the monitor's window thread at close, drelmar-query's one thread).
      const mode_t mask = ::umask(0);
      ::umask(mask);
      if (::fchmod(file.get(), 0666 & ~mask) != 0) throw EInOutError::FromErrno(errno);
    }
    WriteBlock(env, file.handle(), bytes, 0);
    Sync(env, file.handle());
    file.Close(env);
    if (env.Rename(temp_path.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(temp_path.c_str());
      // Where the folder refuses the rename the file may still be written
      // in place; any other failure is the save's.
      if (error != EACCES && error != EPERM && error != EROFS) throw EInOutError::FromErrno(error);
      *folder_error = error;
      return false;
    }
  } catch (...) {
    ::unlink(temp_path.c_str());
    throw;
  }
  // Make the rename itself durable; the new file is complete either way.
  FileDescriptor folder(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

// Rewrites the open file where it stands. If a step fails, the old contents
// are put back as far as the disk allows before the error goes on.
void SaveInPlace(FileEnv& env, std::span<const std::uint8_t> bytes, FileDescriptor& file) {
  std::vector<std::uint8_t> old;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && info.st_size > 0) {
    old.resize(static_cast<std::size_t>(info.st_size));
    if (::pread(file.get(), old.data(), old.size(), 0) != static_cast<ssize_t>(old.size())) {
      old.clear();  // opened write-only: nothing to put back
    }
  }
  try {
    WriteBlock(env, file.handle(), bytes, 0);
    if (env.Truncate(file.handle(), static_cast<std::int64_t>(bytes.size())) != 0) {
      throw WriteError(errno);
    }
    Sync(env, file.handle());
  } catch (const EInOutError&) {
    if (!old.empty()) {
      try {
        WriteBlock(env, file.handle(), old, 0);
        [[maybe_unused]] const int ignored = env.Truncate(file.handle(), info.st_size);
        env.Sync(file.handle());
      } catch (const EInOutError&) {
      }
    }
    throw;
  }
  file.Close(env);
}

}  // namespace

std::vector<std::uint8_t> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
  // Looked at before it is opened: opening a device may do something of
  // its own (a modem line raised, a watchdog armed), a socket cannot be
  // opened at all, and neither is a file to read.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw EInOutError::FromErrno(errno);
  if (!S_ISREG(info.st_mode)) throw EFileRefused::NotARegularFile(KindOf(info.st_mode));
  // Read-only, so a file the user may read but not write still loads; and
  // without waiting, should the name have become a named pipe since.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) throw EInOutError::FromErrno(errno);
  if (::fstat(file.get(), &info) != 0) throw EInOutError::FromErrno(errno);
  if (!S_ISREG(info.st_mode)) throw EFileRefused::NotARegularFile(KindOf(info.st_mode));
  const EFileRefused too_large = EFileRefused::TooLarge(max_bytes);
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) throw too_large;
  // Room for one byte more than it holds, so the end shows; a file that
  // grows while it is read still meets the bound.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t size = 0;
  while (true) {
    if (size == bytes.size()) {
      if (size > max_bytes) throw too_large;
      bytes.resize(std::min(2 * size, max_bytes + 1));
    }
    const ssize_t n = ::read(file.get(), bytes.data() + size, bytes.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError::FromErrno(errno);
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  bytes.resize(size);
  file.Close();
  return bytes;
}

std::int64_t FileEnv::WriteAt(FileHandle file, const void* data, std::size_t size,
                              std::int64_t offset) {
  return ::pwrite(Descriptor(file), data, size, static_cast<off_t>(offset));
}
int FileEnv::Truncate(FileHandle file, std::int64_t length) {
  return ::ftruncate(Descriptor(file), static_cast<off_t>(length));
}
int FileEnv::Sync(FileHandle file) {
  return ::fsync(Descriptor(file));
}
int FileEnv::Close(FileHandle file) {
  return ::close(Descriptor(file));
}
int FileEnv::Rename(const char* from, const char* to) {
  return ::rename(from, to);
}

FileEnv& DefaultFileEnv() {
  static FileEnv env;
  return env;
}

void ReplaceFile(std::span<const std::uint8_t> bytes, const std::string& path, FileEnv& env) {
  const std::string target = FollowLinks(path);

  // Only a file is ever replaced: a device or a named pipe behind the name
  // (as root, /dev/null) stays what it is. A folder is refused by the open
  // below.
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    throw EFileRefused::NotARegularFile(KindOf(info.st_mode));
  }
  // The same permission test as rewriting the file where it stands: a file
  // the user may not write is refused with the system's reason, never
  // replaced by a rename around its permissions. Without waiting: whatever
  // the name now holds, the open must not block.
  int fd = ::open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) throw EInOutError::FromErrno(errno);
  FileDescriptor existing(fd);
  if (existing.get() >= 0) {
    if (::fstat(existing.get(), &info) != 0) throw EInOutError::FromErrno(errno);
    if (!S_ISREG(info.st_mode)) throw EFileRefused::NotARegularFile(KindOf(info.st_mode));
  }

  RemoveLeftoverTempFiles(target);
  int folder_error = 0;
  if (SaveByRename(env, bytes, target, existing.get() >= 0 ? &info : nullptr, &folder_error)) {
    return;
  }
  // A folder the user may not write, or a file owned by someone else: the
  // file itself can still be rewritten, as long as it exists.
  if (existing.get() < 0) throw EInOutError::FromErrno(folder_error);
  SaveInPlace(env, bytes, existing);
}

bool WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes, FileMode mode,
                  FileEnv& env) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) throw EInOutError::FromErrno(errno);
  FileDescriptor file(fd);
  try {
    WriteBlock(env, file.handle(), bytes, 0);
    Sync(env, file.handle());
    file.Close(env);
  } catch (const EInOutError&) {
    ::unlink(path.c_str());  // no empty or partial file that looks written
    throw;
  }
  return true;
}

void MakeFolders(const std::string& folder, FileMode mode) {
  // Each part up to a slash after the first character: the root of an
  // absolute path is no folder to make, and the first folder of a relative
  // one may be a single character.
  for (std::size_t slash = 0; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      throw EInOutError::FromErrno(errno);
    }
  }
}

std::optional<FileStatus> StatusOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileStatus status;
  status.kind = KindOf(info.st_mode);
  status.key = KeyOf(info);
  return status;
}

bool PathExists(const std::string& path) {
  return StatusOf(path).has_value();
}

std::optional<FileStatus> StatusOfWritable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  const bool looked = ::fstat(fd, &info) == 0;
  const int error = errno;
  ::close(fd);
  if (!looked) {
    errno = error;
    return std::nullopt;
  }
  FileStatus status;
  status.kind = KindOf(info.st_mode);
  status.key = KeyOf(info);
  return status;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

FileLock::~FileLock() {
  ::close(Descriptor(file_));  // lets the lock go
}

std::unique_ptr<FileLock> FileLock::TryTake(const std::string& path, FileMode mode, int* error) {
  // Read-only is enough for flock, so a lock file another user made
  // readable still serves; without waiting, should the name be a pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    *error = errno;
    ::close(fd);
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<FileLock>(new FileLock(FileHandle(fd)));
}

}  // namespace drelmar
