#include "monitor/listfile.h"

#include <cerrno>

#include "platform/files.h"

namespace drelmar {

void LoadAddressList(PollState& state, const std::string& path) {
  const std::optional<FileStatus> status = StatusOf(path);
  if (!status && errno == ENOENT) return;
  // A folder of that name is no list; the save at close reports it.
  if (status && status->kind == FileKind::kFolder) return;

  state.addresses.clear();
  // The entries read before a failure count too.
  std::vector<TServerAddress> loaded;
  auto keep_loaded = [&] {
    for (const TServerAddress& address : loaded) state.AddServerAddress(address);
  };
  try {
    ReadAddressList(path, &loaded);
  } catch (const EInOutError&) {
    keep_loaded();
    throw;
  }
  keep_loaded();
}

void SaveAddressList(const PollState& state, const std::string& path, FileEnv& env) {
  SaveAddressList(state.addresses, path, env);
}

std::optional<EInOutError> ServerListFile::Load(PollState& state) {
  try {
    LoadAddressList(state, path_);
  } catch (const EListRefused& error) {
    // No list file at all: it is never written over, and the list made in
    // this run is kept elsewhere at close.
    refused_ = error;
    beat_waits_for_refresh_ = true;
    return error;
  } catch (const EInOutError& error) {
    // The window opens all the same, with the entries read so far.
    beat_waits_for_refresh_ = true;
    return error;
  }
  return std::nullopt;
}

bool ServerListFile::BeatMayStartRound(std::uint64_t refreshes) {
  if (beat_waits_for_refresh_) {
    if (refreshes == 0) return false;
    beat_waits_for_refresh_ = false;
  }
  return true;
}

std::optional<EInOutError> ServerListFile::Save(const PollState& state) {
  if (refused_) return *refused_;
  try {
    SaveAddressList(state, path_);
  } catch (const EInOutError& error) {
    return error;
  }
  return std::nullopt;
}

UnsavedListNotice ServerListFile::KeepUnsaved(const std::vector<TServerAddress>& addresses,
                                              const EInOutError& error) const {
  const std::string reason = error.what();
  try {
    const std::string kept = SaveRecoveryList(addresses);
    return {path_ + " not saved (" + reason + "); the server list was kept in " + kept,
            reason + ".\nСписок серверов сохранён в " + kept};
  } catch (const EInOutError& recovery_error) {
    std::string listed;
    for (const TServerAddress& address : addresses) {
      if (!listed.empty()) listed += ' ';
      listed += FormatAddressText(address.ip, address.port);
    }
    return {path_ + " not saved (" + reason + "), nor in " + RecoveryFolder() + " (" +
                recovery_error.what() + "); the server list was: " + listed,
            reason + ".\nСписок серверов не удалось сохранить: " + listed};
  }
}

}  // namespace drelmar
