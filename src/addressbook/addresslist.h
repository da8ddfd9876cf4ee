// The saved address list on disk ("gl.dat") and the address text a user
// types. The file is "GLIST" followed by one 6-byte record per address
// (4 address octets, port little-endian) and an all-zero end record; see
// docs/protocol.md.
#ifndef DRELMAR_ADDRESSBOOK_ADDRESSLIST_H_
#define DRELMAR_ADDRESSBOOK_ADDRESSLIST_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "addressbook/resolver.h"
#include "utils.h"

namespace drelmar {

// The list file's name, relative to the working directory.
inline constexpr char kAddressListFile[] = "gl.dat";

// A failed step of reading or writing the list file. what() is the text shown
// to the user; code() is kReadBeyondEndOfFile, kDiskFull or the system's errno.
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

// A file that is no list at all: a named pipe, a device or a socket, or one
// larger than any list (kMaxListFileBytes). It is refused before anything
// is read from it, and never written over.
class EListRefused : public EInOutError {
 public:
  using EInOutError::EInOutError;
  // `mode` is not a regular file's (st_mode).
  static EListRefused NotARegularFile(mode_t mode);
  static EListRefused TooLarge();
};

// The largest list file that is read: some 170,000 servers, far more than
// anyone lists, and still read in a moment.
inline constexpr std::size_t kMaxListFileBytes = 1 << 20;
// The largest settings file the monitor reads (ui/monitorsettings.h): tens of
// thousands of friends' names, while a friends line pasted by mistake or
// planted can no longer swell the monitor by hundreds of megabytes.
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// True unless both the address and the port are zero: such an entry reads
// back as the end record, so the list file cannot hold it.
bool IsStorableAddress(const TServerAddress& address);

inline constexpr std::size_t kListHeaderSize = 5;  // "GLIST"
inline constexpr std::size_t kListRecordSize = 6;  // 4 address octets, port low byte first

// The bytes of a list file holding `addresses`, in order; entries that
// IsStorableAddress refuses are left out.
std::vector<std::uint8_t> EncodeAddressList(const std::vector<TServerAddress>& addresses);

// The address of one record; none for the end record (all zero).
std::optional<TServerAddress> DecodeAddressRecord(
    std::span<const std::uint8_t, kListRecordSize> record);

// What a list file's bytes hold: the entries up to the end record or the end
// of the bytes; `cut` when the header or a record is incomplete, as a file
// whose load stops with "Read beyond end of file" (entries before it count).
struct DecodedAddressList {
  std::vector<TServerAddress> addresses;
  bool cut = false;
};
DecodedAddressList DecodeAddressList(std::span<const std::uint8_t> bytes);

// The bytes of the regular file at `path`, at most `max_bytes` of them. It is
// opened without waiting and checked before it is read: anything but a
// regular file, or one larger than `max_bytes`, throws EListRefused (code()
// EINVAL or EFBIG), so a named pipe or a device never holds the caller up.
// Other failures throw EInOutError with the system's reason.
std::vector<std::uint8_t> ReadRegularFile(const std::string& path, std::size_t max_bytes);

// The bytes of the list file at `path`: ReadRegularFile up to
// kMaxListFileBytes.
std::vector<std::uint8_t> ReadListFile(const std::string& path);

// Appends the entries of the list file at `path` to `addresses`: its bytes
// (ReadListFile), decoded. A file cut short throws EInOutError "Read beyond
// end of file" with the entries before the cut appended; other failures as
// ReadListFile's, with nothing appended.
void ReadAddressList(const std::string& path, std::vector<TServerAddress>* addresses);

// The file steps of a save that can fail once the new list is being written,
// each as its POSIX namesake (-1 with errno on failure). Tests put one under
// the save that fails a chosen step, the way leveldb puts an Env under its
// files.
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

// Writes `addresses` to `path`; entries that IsStorableAddress
// refuses are left out. Only a regular file is written, or a symbolic link
// that leads to one or to nothing: anything else (a device, a named pipe)
// throws EListRefused and stays as it is. A list the user may not write is
// refused with the system's reason, as rewriting it would be. Otherwise the new list goes to a
// hidden temporary file beside the old one, which it replaces only once it is
// complete and flushed, keeping its owner and mode. Where the folder cannot
// take that file (the user may write the list but not its folder) the list is
// rewritten in place instead. A symbolic link stays a link: its target gets
// the list. On failure EInOutError is thrown and the old list is left as it
// was, in place as far as the disk allows.
void SaveAddressList(const std::vector<TServerAddress>& addresses, const std::string& path,
                     FileEnv& env = DefaultFileEnv());

// Where a list that could not be saved is kept: $XDG_STATE_HOME/drelmar-monitor
// or, without it, ~/.local/state/drelmar-monitor, where ~ is $HOME or, when
// that is not an absolute path, the user's home in the password database.
// Empty when there is no absolute path to be had.
std::string RecoveryFolder();

// Writes `addresses`, in the list file's format, to a new file in
// RecoveryFolder() named after the date and time, creating the folder. Returns
// the file's path; throws EInOutError.
std::string SaveRecoveryList(const std::vector<TServerAddress>& addresses);

// Parses "host:port". The host part (before the first colon; empty without a
// colon) goes to `resolver` unchanged; the port part must be an integer text
// (see TextToInt32) that is not negative, and keeps its value modulo 65536.
// Returns false when the host does not resolve or the port part is invalid;
// the outputs are then meaningless.
bool ParseAddressText(std::string_view text, Resolver& resolver, IPv4Address* ip,
                      std::uint16_t* port);

}  // namespace drelmar

#endif  // DRELMAR_ADDRESSBOOK_ADDRESSLIST_H_
