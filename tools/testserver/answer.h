// The stand-in's answer loop: it binds its ports (and, to hear broadcasts,
// the same ports on 0.0.0.0), says "ready", and answers each query after
// --delay, or loses it as --drop and --drop-first say, until it is stopped
// or --duration is over; then it says how many queries it had and how many
// of its ports were asked and never answered.
#ifndef DRELMAR_TOOLS_TESTSERVER_ANSWER_H_
#define DRELMAR_TOOLS_TESTSERVER_ANSWER_H_

#include <csignal>

#include "testserver/options.h"

namespace drelmar::testserver {

// Runs the stand-in until `stop` is set or --duration is over. Returns the
// exit status.
int AnswerQueries(const Options& o, const volatile std::sig_atomic_t& stop);

}  // namespace drelmar::testserver

#endif  // DRELMAR_TOOLS_TESTSERVER_ANSWER_H_
