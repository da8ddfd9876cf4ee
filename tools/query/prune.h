// drelmar-query --prune: the list file without the servers that answer no
// attempt, written back only while no monitor could write over it.
#ifndef DRELMAR_TOOLS_QUERY_PRUNE_H_
#define DRELMAR_TOOLS_QUERY_PRUNE_H_

#include <cstdint>
#include <vector>

#include "query/options.h"
#include "query/serverquery.h"

namespace drelmar {

// Whether a UDP socket on this machine holds the monitor's port, as a running
// monitor does.
bool MonitorPortTaken();

// Asks `list`, the entries of the list file whose bytes were `read`, through
// `connection`, and writes the file back without the silent ones (or, with
// --dry-run, says which they are). Returns the exit status: 2, with the
// reason on standard error, when the file was left as it was for any reason
// but there being nothing to remove.
int Prune(const QueryToolOptions& o, netconnection_t& connection,
          const std::vector<TServerAddress>& list, const std::vector<std::uint8_t>& read);

}  // namespace drelmar

#endif  // DRELMAR_TOOLS_QUERY_PRUNE_H_
