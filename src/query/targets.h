// The list's servers as Prometheus' service discovery reads them: the
// exporter's GET /targets.json (http_sd_configs) and drelmar-query
// --targets (file_sd_configs) write the same text from here, so a shard
// that finds its targets either way probes the same ones.
#ifndef DRELMAR_QUERY_TARGETS_H_
#define DRELMAR_QUERY_TARGETS_H_

#include <string>
#include <vector>

#include "platform/interfaces.h"
#include "utils/utils.h"

namespace drelmar {

// The discovery label that names the list file the targets came from.
inline constexpr char kListFileLabel[] = "__meta_drelmar_list_file";

// A JSON array of one target group: every address of `servers` once, as
// "a.b.c.d:port" in the order of its first entry, with `list_file` (when not
// empty) under kListFileLabel. Broadcast entries (255.255.255.255, or the
// last address of one of `subnets`) are left out: a probe never broadcasts.
// No label numbers the targets, so an entry inserted into the list changes
// no other target's labels.
std::string FormatTargets(const std::vector<TServerAddress>& servers,
                          const std::vector<Subnet>& subnets, const std::string& list_file);

}  // namespace drelmar

#endif  // DRELMAR_QUERY_TARGETS_H_
