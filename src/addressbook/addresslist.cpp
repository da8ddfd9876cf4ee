/*
 * Reads and writes the server list file. Encoding writes the header, then one six-byte record per
 * storable address, then a zero end record. Decoding walks the records after the header and stops
 * at the end record or at a tail too short for a record. ReadAddressList reads the bytes through
 * ReadListFile and then decodes them; it appends the entries before it throws on a cut.
 * SaveAddressList replaces a file with the encoded list. SaveRecoveryList writes the same bytes to
 * a new, uniquely named file in the recovery folder.
 */
#include "addressbook/addresslist.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include "platform/userfolder.h"
#include "platform/wallclock.h"

namespace drelmar {

namespace {

constexpr std::array<std::uint8_t, kListHeaderSize> kMagic = {'G', 'L', 'I', 'S', 'T'};

// A kept list's name is made unique by a count after its time: this many
// saves in one second at most.
constexpr int kMaxRecoveryListsASecond = 100;

}  // namespace

// Reserves room for the header, one record per address and the end record; skipped addresses only
// leave room unused.
std::vector<std::uint8_t> EncodeAddressList(const std::vector<TServerAddress>& addresses) {
  std::vector<std::uint8_t> bytes(kMagic.begin(), kMagic.end());
  bytes.reserve(kMagic.size() + (addresses.size() + 1) * kListRecordSize);
  for (const TServerAddress& address : addresses) {
    if (!IsStorableAddress(address)) continue;
    bytes.insert(bytes.end(), address.ip.begin(), address.ip.end());
    bytes.push_back(static_cast<std::uint8_t>(address.port & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(address.port >> 8));
  }
  // Written even for an empty list, which therefore encodes as 11 bytes: the header and six zeros.
  bytes.insert(bytes.end(), kListRecordSize, 0);  // end record
  return bytes;
}

bool IsStorableAddress(const TServerAddress& address) {
  return address.port != 0 || address.ip != IPv4Address{0, 0, 0, 0};
}

// EFBIG is rethrown with list-specific wording; any other refusal passes through unchanged.
std::vector<std::uint8_t> ReadListFile(const std::string& path) {
  try {
    return ReadRegularFile(path, kMaxListFileBytes);
  } catch (const EFileRefused& e) {
    if (e.code() == EFBIG) throw EFileRefused::TooLarge(kMaxListFileBytes, "a list of servers");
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
  // Low byte first: bytes 0xE3, 0x2B give port 0x2BE3, which is 11235.
  address.port = static_cast<std::uint16_t>(record[4] | (record[5] << 8));
  if (!IsStorableAddress(address)) return std::nullopt;
  return address;
}

DecodedAddressList DecodeAddressList(std::span<const std::uint8_t> bytes) {
  DecodedAddressList list;
  // Fewer than five bytes is cut with no entries; exactly five bytes is an empty list that is not
  // cut.
  if (bytes.size() < kListHeaderSize) {
    list.cut = true;
    return list;
  }
  // The header bytes are skipped without being compared with kMagic.
  for (std::size_t at = kListHeaderSize; at < bytes.size(); at += kListRecordSize) {
    // For example, 5 + 6 + 3 = 14 bytes gives one entry and cut.
    if (bytes.size() - at < kListRecordSize) {
      list.cut = true;
      break;
    }
    const auto address = DecodeAddressRecord(bytes.subspan(at).first<kListRecordSize>());
    // Any bytes after the end record are ignored.
    if (!address) break;
    list.addresses.push_back(*address);
  }
  return list;
}

void SaveAddressList(const std::vector<TServerAddress>& addresses, const std::string& path,
                     FileEnv& env) {
  ReplaceFile(EncodeAddressList(addresses), path, env);
}

std::string RecoveryFolder() {
  const std::string state = UserFolder(UserFolderKind::kState);
  // Empty when there is no state folder, which SaveRecoveryList turns into ENOENT.
  return state.empty() ? state : state + "/drelmar-monitor";
}

std::string SaveRecoveryList(const std::vector<TServerAddress>& addresses) {
  const std::string folder = RecoveryFolder();
  if (folder.empty()) throw EInOutError(ENOENT, "No home folder to keep the list in");
  // Private to the user, as the state folder should be.
  MakeFolders(folder, 0700);

  char stamp[32];
  const std::tm local = LocalCalendar(std::time(nullptr));
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d-%H%M%S", &local);
  const std::vector<std::uint8_t> bytes = EncodeAddressList(addresses);
  // The first name has no count, then -2, -3 and so on. A false result from WriteNewFile moves on
  // to the next name, and after 100 names EEXIST is thrown.
  for (int n = 1;; ++n) {
    const std::string path =
        folder + "/gl-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".dat";
    if (WriteNewFile(path, bytes, 0600)) return path;
    if (n >= kMaxRecoveryListsASecond) throw EInOutError::FromErrno(EEXIST);
  }
}

}  // namespace drelmar
