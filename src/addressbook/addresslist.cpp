#include "addressbook/addresslist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace drelmar {

namespace {

constexpr std::array<std::uint8_t, kListHeaderSize> kMagic = {'G', 'L', 'I', 'S', 'T'};

// Owns a file descriptor for the length of one load or save.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes now and reports the close's own failure.
  void Close(FileEnv& env = DefaultFileEnv()) {
    const int fd = fd_;
    fd_ = -1;
    if (env.Close(fd) != 0) throw EInOutError::FromErrno(errno);
  }

 private:
  int fd_;
};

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
void WriteBlock(FileEnv& env, int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = env.WriteAt(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriteError(errno);
    }
    if (n == 0) throw EInOutError::DiskFull();
    done += static_cast<std::size_t>(n);
  }
}

void Sync(FileEnv& env, int fd) {
  if (env.Sync(fd) != 0) throw WriteError(errno);
}

// The name prefix of a save's temporary file: hidden, and plainly ours, so a
// save that was killed leaves nothing that looks like a list and the next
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

// The new list in a temporary file beside `target`, renamed over it once it
// is complete and flushed. Returns false, having changed nothing, where the
// folder cannot take the temporary file or the rename, or where the new file
// could not keep the old one's owner; `existing` then decides whether the
// save can go on in place. Other failures throw.
bool SaveByRename(FileEnv& env, const std::vector<std::uint8_t>& bytes, const std::string& target,
                  const struct stat* existing, int* folder_error) {
  std::string temp_path = DirectoryOf(target) + "/" + TempPrefix(target) + "XXXXXX";
  FileDescriptor file(::mkstemp(temp_path.data()));
  if (file.get() < 0) {
    *folder_error = errno;
    return false;
  }
  try {
    if (existing) {
      // Keep who owns the list and who may read it.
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
    WriteBlock(env, file.get(), bytes.data(), bytes.size(), 0);
    Sync(env, file.get());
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
  // Make the rename itself durable; the new list is complete either way.
  FileDescriptor folder(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

// Rewrites the open list file where it stands. If a step fails, the old
// contents are put back as far as the disk allows before the error goes on.
void SaveInPlace(FileEnv& env, const std::vector<std::uint8_t>& bytes, FileDescriptor& file) {
  std::vector<std::uint8_t> old;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && info.st_size > 0) {
    old.resize(static_cast<std::size_t>(info.st_size));
    if (::pread(file.get(), old.data(), old.size(), 0) != static_cast<ssize_t>(old.size())) {
      old.clear();  // opened write-only: nothing to put back
    }
  }
  try {
    WriteBlock(env, file.get(), bytes.data(), bytes.size(), 0);
    if (env.Truncate(file.get(), static_cast<off_t>(bytes.size())) != 0) throw WriteError(errno);
    Sync(env, file.get());
  } catch (const EInOutError&) {
    if (!old.empty()) {
      try {
        WriteBlock(env, file.get(), old.data(), old.size(), 0);
        [[maybe_unused]] const int ignored = env.Truncate(file.get(), info.st_size);
        env.Sync(file.get());
      } catch (const EInOutError&) {
      }
    }
    throw;
  }
  file.Close(env);
}

}  // namespace

std::vector<std::uint8_t> EncodeAddressList(const std::vector<TServerAddress>& addresses) {
  std::vector<std::uint8_t> bytes(kMagic.begin(), kMagic.end());
  bytes.reserve(kMagic.size() + (addresses.size() + 1) * kListRecordSize);
  for (const TServerAddress& address : addresses) {
    if (!IsStorableAddress(address)) continue;
    bytes.insert(bytes.end(), address.ip.begin(), address.ip.end());
    bytes.push_back(static_cast<std::uint8_t>(address.port & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(address.port >> 8));
  }
  bytes.insert(bytes.end(), kListRecordSize, 0);  // end record
  return bytes;
}

EInOutError EInOutError::FromErrno(int error) {
  return {error, std::strerror(error)};
}

EListRefused EListRefused::NotARegularFile(mode_t mode) {
  const char* kind = S_ISFIFO(mode)                   ? "a named pipe"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                 ? "a socket"
                     : S_ISDIR(mode)                  ? "a folder"
                                                      : "no file";
  return {EINVAL, std::string("Not a regular file, but ") + kind};
}

EListRefused EListRefused::TooLarge() {
  return {EFBIG, "File too large for a list of servers (over " + std::to_string(kMaxListFileBytes) +
                     " bytes)"};
}

bool IsStorableAddress(const TServerAddress& address) {
  return address.port != 0 || address.ip != IPv4Address{0, 0, 0, 0};
}

std::vector<std::uint8_t> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
  // Looked at before it is opened: opening a device may do something of
  // its own (a modem line raised, a watchdog armed), a socket cannot be
  // opened at all, and neither is a file to read.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw EInOutError::FromErrno(errno);
  if (!S_ISREG(info.st_mode)) throw EListRefused::NotARegularFile(info.st_mode);
  // Read-only, so a list the user may read but not write still loads; and
  // without waiting, should the name have become a named pipe since.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) throw EInOutError::FromErrno(errno);
  if (::fstat(file.get(), &info) != 0) throw EInOutError::FromErrno(errno);
  if (!S_ISREG(info.st_mode)) throw EListRefused::NotARegularFile(info.st_mode);
  const EListRefused too_large(EFBIG,
                               "File too large (over " + std::to_string(max_bytes) + " bytes)");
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

std::vector<std::uint8_t> ReadListFile(const std::string& path) {
  try {
    return ReadRegularFile(path, kMaxListFileBytes);
  } catch (const EListRefused& e) {
    if (e.code() == EFBIG) throw EListRefused::TooLarge();
    throw;
  }
}

void ReadAddressList(const std::string& path, std::vector<TServerAddress>* addresses) {
  const DecodedAddressList list = DecodeAddressList(ReadListFile(path));
  addresses->insert(addresses->end(), list.addresses.begin(), list.addresses.end());
  if (list.cut) throw EInOutError::ReadBeyondEndOfFile();
}

std::optional<TServerAddress> DecodeAddressRecord(
    std::span<const std::uint8_t, kListRecordSize> record) {
  TServerAddress address;
  std::copy_n(record.begin(), address.ip.size(), address.ip.begin());
  address.port = static_cast<std::uint16_t>(record[4] | (record[5] << 8));
  if (!IsStorableAddress(address)) return std::nullopt;
  return address;
}

DecodedAddressList DecodeAddressList(std::span<const std::uint8_t> bytes) {
  DecodedAddressList list;
  if (bytes.size() < kListHeaderSize) {
    list.cut = true;
    return list;
  }
  for (std::size_t at = kListHeaderSize; at < bytes.size(); at += kListRecordSize) {
    if (bytes.size() - at < kListRecordSize) {
      list.cut = true;
      break;
    }
    const auto address = DecodeAddressRecord(bytes.subspan(at).first<kListRecordSize>());
    if (!address) break;
    list.addresses.push_back(*address);
  }
  return list;
}

ssize_t FileEnv::WriteAt(int fd, const void* data, std::size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}
int FileEnv::Truncate(int fd, off_t length) {
  return ::ftruncate(fd, length);
}
int FileEnv::Sync(int fd) {
  return ::fsync(fd);
}
int FileEnv::Close(int fd) {
  return ::close(fd);
}
int FileEnv::Rename(const char* from, const char* to) {
  return ::rename(from, to);
}

FileEnv& DefaultFileEnv() {
  static FileEnv env;
  return env;
}

void SaveAddressList(const std::vector<TServerAddress>& addresses, const std::string& path,
                     FileEnv& env) {
  const std::vector<std::uint8_t> bytes = EncodeAddressList(addresses);
  const std::string target = FollowLinks(path);

  // Only a list file is ever replaced: a device or a named pipe behind the
  // name (as root, /dev/null) stays what it is. A folder is refused by the
  // open below.
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    throw EListRefused::NotARegularFile(info.st_mode);
  }
  // The same permission test as rewriting the file where it stands: a list
  // the user may not write is refused with the system's reason, never
  // replaced by a rename around its permissions. Without waiting: whatever
  // the name now holds, the open must not block.
  int fd = ::open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) throw EInOutError::FromErrno(errno);
  FileDescriptor existing(fd);
  if (existing.get() >= 0) {
    if (::fstat(existing.get(), &info) != 0) throw EInOutError::FromErrno(errno);
    if (!S_ISREG(info.st_mode)) throw EListRefused::NotARegularFile(info.st_mode);
  }

  RemoveLeftoverTempFiles(target);
  int folder_error = 0;
  if (SaveByRename(env, bytes, target, existing.get() >= 0 ? &info : nullptr, &folder_error)) {
    return;
  }
  // A folder the user may not write, or a list owned by someone else: the
  // file itself can still be rewritten, as long as it exists.
  if (existing.get() < 0) throw EInOutError::FromErrno(folder_error);
  SaveInPlace(env, bytes, existing);
}

std::string RecoveryFolder() {
  const std::string state = UserFolder("XDG_STATE_HOME", ".local/state");
  return state.empty() ? state : state + "/drelmar-monitor";
}

std::string SaveRecoveryList(const std::vector<TServerAddress>& addresses) {
  const std::string folder = RecoveryFolder();
  if (folder.empty()) throw EInOutError(ENOENT, "No home folder to keep the list in");
  // Like mkdir -p, private to the user as the state folder should be.
  for (std::size_t slash = 1; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) throw EInOutError::FromErrno(errno);
  }

  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d-%H%M%S", &local);
  const std::vector<std::uint8_t> bytes = EncodeAddressList(addresses);
  for (int n = 1;; ++n) {
    const std::string path =
        folder + "/gl-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".dat";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST && n < 100) continue;
    if (fd < 0) throw EInOutError::FromErrno(errno);
    FileDescriptor file(fd);
    try {
      WriteBlock(DefaultFileEnv(), file.get(), bytes.data(), bytes.size(), 0);
      Sync(DefaultFileEnv(), file.get());
      file.Close();
    } catch (const EInOutError&) {
      ::unlink(path.c_str());  // no empty or partial list that looks kept
      throw;
    }
    return path;
  }
}

bool ParseAddressText(std::string_view text, Resolver& resolver, IPv4Address* ip,
                      std::uint16_t* port) {
  const auto colon = text.find(':');
  const std::string_view host =
      colon == std::string_view::npos ? std::string_view{} : text.substr(0, colon);
  const std::string_view port_part =
      colon == std::string_view::npos ? text : text.substr(colon + 1);

  // The port is checked first so a bad port never waits on a name lookup.
  std::int32_t value = -1;
  if (!TextToInt32(port_part, &value) || value < 0) return false;

  const std::optional<IPv4Address> resolved = resolver.Resolve(std::string(host));
  if (!resolved) return false;
  *ip = *resolved;
  *port = static_cast<std::uint16_t>(value & 0xFFFF);
  return true;
}

}  // namespace drelmar
