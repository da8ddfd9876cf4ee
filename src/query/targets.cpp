/*
 * Builds the service-discovery JSON for a server list: one target group whose targets are the
 * unique non-broadcast addresses in list order, labelled with the list file when one is given.
 */
#include "query/targets.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "polling/broadcast.h"
#include "query/format.h"

namespace drelmar {

std::string FormatTargets(const std::vector<TServerAddress>& servers,
                          const std::vector<Subnet>& subnets, const std::string& list_file) {
  constexpr IPv4Address kEveryNetwork = {255, 255, 255, 255};
  nlohmann::ordered_json targets = nlohmann::ordered_json::array();
  std::unordered_set<std::uint64_t> seen;
  for (const TServerAddress& server : servers) {
    // A machine with only its loopback reaches no subnet, but the entry is
    // still no server of its own.
    if (server.ip == kEveryNetwork || !SubnetsReachedBy(server.ip, subnets).empty()) continue;
    // The set keys on AddressKey, so a server listed twice appears once, at its first position.
    if (!seen.insert(AddressKey(server)).second) continue;
    targets.push_back(FormatAddressText(server.ip, server.port));
  }
  nlohmann::ordered_json labels = nlohmann::ordered_json::object();
  if (!list_file.empty()) labels[kListFileLabel] = list_file;
  nlohmann::ordered_json group;
  group["targets"] = std::move(targets);
  group["labels"] = std::move(labels);
  // The single group goes inside a one-element array, the shape discovery reads.
  return DumpJson(nlohmann::ordered_json::array({std::move(group)}), -1);
}

}  // namespace drelmar
