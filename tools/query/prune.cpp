#include "query/prune.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "polling/netconnection.h"

namespace drelmar {

// Whether a UDP socket on this machine holds the monitor's port, as a running
// monitor does. Read from the kernel's table, so the port is never taken,
// even for a moment, from a monitor that is starting.
bool MonitorPortTaken() {
  std::FILE* table = std::fopen("/proc/net/udp", "r");
  if (!table) {
    // Elsewhere: try the port itself.
    netconnection_t probe;
    return !OpenEndpoint(probe, kLocalPort) && errno == EADDRINUSE;
  }
  char line[512];
  char port[8];
  std::snprintf(port, sizeof(port), ":%04X ", kLocalPort);
  bool taken = false;
  while (!taken && std::fgets(line, sizeof(line), table)) {
    // "  sl  local_address rem_address ...": the local address is the second field.
    const char* local = std::strchr(line, ':');
    if (local && (local = std::strchr(local + 1, ':'))) taken = std::strncmp(local, port, 6) == 0;
  }
  std::fclose(table);
  return taken;
}

// --prune: asks the list file's servers and writes the file back without the
// silent ones, in order, keeping the duplicates of those that answered. The
// file is replaced only when it is still the one that was asked about, and
// what was removed is said only once it is gone.
int Prune(const QueryToolOptions& o, netconnection_t& connection,
          const std::vector<TServerAddress>& list, const std::vector<std::uint8_t>& read) {
  const std::string taken = "UDP port " + std::to_string(kLocalPort) +
                            " is taken: a running monitor would write its own list over " + o.list +
                            " when it closes (close it, or give --force)";
  if (!o.force && !o.dry_run && MonitorPortTaken()) return ReportError(taken);
  // An entry stays when anything answered it: its server, or for a
  // broadcast entry any server on its subnet.
  std::vector<bool> answered(list.size(), false);
  for (const QueryResult& r : QueryServers(connection, list, o.query)) {
    if (r.answered) answered[r.entry] = true;
  }
  std::vector<TServerAddress> kept;
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (answered[i]) {
      kept.push_back(list[i]);
    } else {
      removed.push_back(FormatAddressText(list[i].ip, list[i].port));
    }
  }
  auto say = [&](const char* what) {
    for (const std::string& address : removed) std::printf("%s %s\n", what, address.c_str());
    std::fflush(stdout);
  };
  if (o.dry_run) {
    say("would remove");
    return 0;
  }
  if (removed.empty()) return 0;
  // The round took its time: a monitor may have started, or the list been
  // edited, since. Either way the file is not ours to replace now.
  if (!o.force && MonitorPortTaken()) return ReportError(taken + "; nothing was removed");
  std::vector<std::uint8_t> now;
  try {
    now = ReadListFile(o.list);
  } catch (const EInOutError& e) {
    return ReportError(o.list + ": " + e.what() + "; nothing was removed");
  }
  if (now != read) {
    return ReportError(o.list + " changed while its servers were asked; nothing was removed");
  }
  try {
    SaveAddressList(kept, o.list);
  } catch (const EInOutError& e) {
    std::string where;
    try {
      where = "; the pruned list was kept in " + SaveRecoveryList(kept);
    } catch (const EInOutError&) {
    }
    return ReportError(o.list + ": " + e.what() + "; nothing was removed" + where);
  }
  say("removed");
  return 0;
}

}  // namespace drelmar
