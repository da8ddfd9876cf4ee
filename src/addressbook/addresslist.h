// The saved address list on disk ("gl.dat"). The file is "GLIST" followed by one 6-byte record per
// address (4 address octets, port little-endian) and an all-zero end record; see docs/protocol.md.
#ifndef DRELMAR_ADDRESSBOOK_ADDRESSLIST_H_
#define DRELMAR_ADDRESSBOOK_ADDRESSLIST_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "utils/utils.h"

namespace drelmar {

// The list file's name, relative to the working directory.
inline constexpr char kAddressListFile[] = "gl.dat";

// A list file refused for what it is (platform/files.h): the name the
// monitor and its tests give it.
using EListRefused = EFileRefused;

// The largest list file that is read: some 170,000 servers, far more than
// anyone lists, and still read in a moment.
inline constexpr std::size_t kMaxListFileBytes = 1 << 20;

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

// The bytes of the list file at `path`: ReadRegularFile up to
// kMaxListFileBytes, a larger file refused as too large for a list.
std::vector<std::uint8_t> ReadListFile(const std::string& path);

// Appends the entries of the list file at `path` to `addresses`: its bytes
// (ReadListFile), decoded. A file cut short throws EInOutError "Read beyond
// end of file" with the entries before the cut appended; other failures as
// ReadListFile's, with nothing appended.
void ReadAddressList(const std::string& path, std::vector<TServerAddress>* addresses);

// Writes `addresses` to `path`, as ReplaceFile (platform/files.h) writes
// bytes; entries that IsStorableAddress refuses are left out. A device or a
// named pipe behind the name throws EListRefused and stays as it is; on any
// other failure EInOutError is thrown and the old list is left as it was, in
// place as far as the disk allows.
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

}  // namespace drelmar

#endif  // DRELMAR_ADDRESSBOOK_ADDRESSLIST_H_
