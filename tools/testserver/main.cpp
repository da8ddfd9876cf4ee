// drelmar-testserver: a stand-in game server for tests and demos.
//
// It binds one or many UDP ports and answers every status query with a reply
// that echoes the query's stamp and carries the two info texts. Options shape
// the reply (texts, size), its timing (delay, twice, silent), its source
// port, and which queries are lost on the way (a seeded share, or the first
// few). A flood mode sends a stream of realistic replies to one address for
// benchmarks. It prints "ready" once it listens, and when it ends (SIGINT,
// SIGTERM or --duration) "queries: N" and how many of its ports were asked
// and never answered.
#include <csignal>

#include "testserver/answer.h"
#include "testserver/flood.h"
#include "testserver/options.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace drelmar::testserver;
  const Options o = Parse(argc, argv);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // --add-to-list: a full disk is an error, not an end
  return o.flood.empty() ? AnswerQueries(o, g_stop) : Flood(o, g_stop);
}
