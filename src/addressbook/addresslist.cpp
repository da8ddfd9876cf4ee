#include "addressbook/addresslist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace drelmar {

namespace {

constexpr std::array<std::uint8_t, 5> kMagic = {'G', 'L', 'I', 'S', 'T'};
constexpr std::size_t kRecordSize = 6;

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
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw EInOutError::FromErrno(errno);
  }

 private:
  int fd_;
};

// Reads exactly `size` bytes. Returns false only at a clean end of file (no
// byte read); a partial block is a short read.
bool ReadBlock(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError::FromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done == 0) return false;
  if (done < size) throw EInOutError::ReadBeyondEndOfFile();
  return true;
}

void WriteBlock(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) throw EInOutError::DiskFull();
      throw EInOutError::FromErrno(errno);
    }
    if (n == 0) throw EInOutError::DiskFull();
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> EncodeAddressList(const std::vector<TServerAddress>& addresses) {
  std::vector<std::uint8_t> bytes(kMagic.begin(), kMagic.end());
  bytes.reserve(kMagic.size() + (addresses.size() + 1) * kRecordSize);
  for (const TServerAddress& address : addresses) {
    if (!IsStorableAddress(address)) continue;
    bytes.insert(bytes.end(), address.ip.begin(), address.ip.end());
    bytes.push_back(static_cast<std::uint8_t>(address.port & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(address.port >> 8));
  }
  bytes.insert(bytes.end(), kRecordSize, 0);  // end record
  return bytes;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The mode a newly created file would get: keep the old file's mode when it
// exists, so replacing it does not change who may read it.
mode_t ModeForNewFile(const std::string& path) {
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) return old.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

EInOutError EInOutError::FromErrno(int error) {
  return {error, std::strerror(error)};
}

bool IsStorableAddress(const TServerAddress& address) {
  return address.port != 0 || address.ip != IPv4Address{0, 0, 0, 0};
}

void LoadAddressList(PollState& state, const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return;

  state.addresses.clear();
  // Read-only: a list the user may read but not write still loads.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw EInOutError::FromErrno(errno);

  std::array<std::uint8_t, kMagic.size()> header{};
  // Any five bytes are accepted as the header; only their presence counts.
  if (!ReadBlock(file.get(), header.data(), header.size())) {
    throw EInOutError::ReadBeyondEndOfFile();
  }
  std::array<std::uint8_t, kRecordSize> record{};
  while (ReadBlock(file.get(), record.data(), record.size())) {
    TServerAddress address;
    std::memcpy(address.ip.data(), record.data(), address.ip.size());
    address.port = static_cast<std::uint16_t>(record[4] | (record[5] << 8));
    if (!IsStorableAddress(address)) break;  // the end record
    state.AddServerAddress(address);
  }
  file.Close();
}

void SaveAddressList(const PollState& state, const std::string& path) {
  const std::vector<std::uint8_t> bytes = EncodeAddressList(state.addresses);

  std::string temp_path = path + ".XXXXXX";
  FileDescriptor file(::mkstemp(temp_path.data()));
  if (file.get() < 0) throw EInOutError::FromErrno(errno);
  try {
    ::fchmod(file.get(), ModeForNewFile(path));
    WriteBlock(file.get(), bytes.data(), bytes.size());
    if (::fsync(file.get()) != 0) {
      throw errno == ENOSPC || errno == EDQUOT ? EInOutError::DiskFull()
                                               : EInOutError::FromErrno(errno);
    }
    file.Close();
    if (::rename(temp_path.c_str(), path.c_str()) != 0) throw EInOutError::FromErrno(errno);
  } catch (...) {
    ::unlink(temp_path.c_str());
    throw;
  }
  // Make the rename itself durable; the new list is complete either way.
  FileDescriptor directory(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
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
