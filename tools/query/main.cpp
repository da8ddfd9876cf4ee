// drelmar-query: asks Drelmar game servers for their status from the command
// line and prints what the monitor would show, as a table or as JSON, or
// serves it over HTTP. This file ties the parts together: options.cpp reads
// the command line, rounds.cpp asks and prints, prune.cpp writes the list
// back, and the exporter in src/serve/ serves; no other file here includes it.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "addressbook/addresslist.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interfaces.h"
#include "platform/limits.h"
#include "platform/quit.h"
#include "platform/resolver.h"
#include "query/options.h"
#include "query/prune.h"
#include "query/rounds.h"
#include "query/serverquery.h"
#include "query/targets.h"
#include "serve/exporter.h"

namespace {

using namespace drelmar;

constexpr int kServeMallocArenas = 2;
// Below a probe's receive batch of some 130 KiB.
constexpr int kServeMmapThreshold = 64 * 1024;

[[noreturn]] void Exit(int status) {
  std::exit(status);
}

// --serve: answers scrapes until SIGINT or SIGTERM; SIGHUP reads the web
// config again.
int Serve(const QueryToolOptions& o, const std::vector<TServerAddress>& targets) {
  const std::string& address = *o.serve_address;
  // Probes of silent servers grow the scrape threads to a few hundred. With
  // an allocation arena each, every arena would keep its own high-water
  // mark and the exporter's memory would creep up with each wave; a few
  // shared ones keep it flat at no cost a probe's few allocations notice.
  // Each probe's endpoint has a receive batch of its own. Left in the
  // arenas, a few hundred probes at once would leave their batches as holes
  // that are never given back, and the memory would rise with each new
  // high of probes at once; mapped apart, a batch goes back whole when its
  // probe ends, and only the pages a reply was written to were ever used.
  // A fixed threshold also stops glibc from raising it past the batches.
  TuneAllocatorForThreads(kServeMallocArenas, kServeMmapThreshold);
  // Taken below, on no other thread: the server's threads start with them
  // held back.
  ServerRequests requests;

  ExporterConfig config;
  config.addresses = targets;
  if (o.addresses.empty()) config.list_file = o.list;
  config.allow_any_target = o.allow_any_target;
  config.query = o.query;
  if (o.status_every) config.status_every = std::chrono::seconds(*o.status_every);
  config.cors_origin = o.cors.value_or("");
  config.web_config_file = o.web_config.value_or("");
  config.public_status = o.public_status;
  config.history_file = o.history.value_or("");
  MetricsExporter exporter(std::move(config));
  std::uint16_t bound = 0;
  try {
    bound = exporter.Start(address, o.serve_port);
  } catch (const std::exception& e) {
    return ReportError(e.what());
  }
  const bool waiting_for_list = o.addresses.empty() && !PathExists(o.list);
  std::printf("serving %s://%s:%u/ for %zu servers%s\n", exporter.tls() ? "https" : "http",
              address.c_str(), static_cast<unsigned>(bound), exporter.ServerCount(),
              waiting_for_list ? (" (" + o.list + " does not exist yet)").c_str() : "");
  std::fflush(stdout);
  while (requests.Wait() == ServerRequests::Request::kReload) {
    if (!o.web_config) continue;
    try {
      exporter.Reload();
      std::fprintf(stderr, "drelmar-query: read %s again\n", o.web_config->c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "drelmar-query: %s; keeping the settings it had\n", e.what());
    }
  }
  exporter.Stop();
  return 0;
}

// The servers given on the command line; without any, none here: the
// list file is read by whoever needs it.
std::vector<TServerAddress> Targets(const QueryToolOptions& o) {
  std::vector<TServerAddress> targets;
  for (const std::string& text : o.addresses) {
    std::string why;
    const auto address = ParseTarget(text, SystemResolver(), &why);
    if (!address) Exit(ReportError("cannot use address '" + text + "': " + why));
    targets.push_back(*address);
  }
  return targets;
}

// The list file's bytes, for the commands that ask its servers.
std::vector<std::uint8_t> ListFileBytes(const QueryToolOptions& o) {
  if (!PathExists(o.list)) {
    Exit(ReportError("no addresses given and " + o.list + " does not exist"));
  }
  try {
    return ReadListFile(o.list);
  } catch (const EInOutError& e) {
    Exit(ReportError(o.list + ": " + e.what()));
  }
}

// The servers of the list file's `bytes`: a damaged list is not guessed at.
std::vector<TServerAddress> ListedServers(const QueryToolOptions& o,
                                          const std::vector<std::uint8_t>& bytes) {
  const DecodedAddressList list = DecodeAddressList(bytes);
  if (list.cut) Exit(ReportError(o.list + ": " + EInOutError::ReadBeyondEndOfFile().what()));
  if (list.addresses.empty()) Exit(ReportError(o.list + " lists no servers"));
  return list.addresses;
}

// --targets: the servers given, or the list file's, as a target file. An
// empty list gives a group without targets, as the exporter would.
int WriteTargets(const QueryToolOptions& o, const std::vector<TServerAddress>& given) {
  std::vector<TServerAddress> servers = given;
  if (o.addresses.empty()) {
    const DecodedAddressList list = DecodeAddressList(ListFileBytes(o));
    if (list.cut) return ReportError(o.list + ": " + EInOutError::ReadBeyondEndOfFile().what());
    servers = list.addresses;
  }
  const std::string text =
      FormatTargets(servers, SystemInterfaces().Subnets(), o.addresses.empty() ? o.list : "");
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : ReportError(std::strerror(errno));
}

std::atomic<bool> g_interrupted = false;

}  // namespace

int main(int argc, char** argv) {
  // A full disk or a file-size limit must show up as a failed write, not end
  // the program halfway through a save.
  IgnoreFileSizeSignal();
  // Before the first name is looked up; on POSIX there is nothing to start.
  StartNetwork();
  const ParsedCommandLine parsed = ParseCommandLine({argv + 1, argv + argc});
  if (parsed.print) {
    if (parsed.exit_status != 0) return ReportError(*parsed.print);
    std::fputs(parsed.print->c_str(), stdout);
    return 0;
  }
  const QueryToolOptions& options = parsed.options;
  std::vector<TServerAddress> targets = Targets(options);
  // An exporter may start before its list is written.
  if (options.serve_address) return Serve(options, targets);
  if (options.targets) return WriteTargets(options, targets);
  std::vector<std::uint8_t> list_bytes;  // the file as it was read
  if (targets.empty()) {
    list_bytes = ListFileBytes(options);
    targets = ListedServers(options, list_bytes);
  }
  const bool terminal = StandardOutputIsTerminal();
  const bool colour = options.color == "always" ||
                      (options.color == "auto" && terminal && std::getenv("NO_COLOR") == nullptr);

  netconnection_t connection;
  if (!OpenEndpoint(connection, static_cast<std::uint16_t>(options.local_port))) {
    return ReportError("cannot open UDP port " + std::to_string(options.local_port) + ": " +
                       std::strerror(errno));
  }
  if (options.prune) return Prune(options, connection, targets, list_bytes);
  // A watch ends at Ctrl+C or a terminate with the round it is in; at the
  // terminal's end it ends as any program does.
  if (options.watch_seconds > 0) {
    WatchQuitRequests([] { g_interrupted = true; }, /*session_end=*/false);
  }
  return RunRounds(options, connection, targets, terminal, colour, g_interrupted);
}
