// The bounded lines of requests waiting for a worker: scrapes, password
// checks and history reads each wait in a line per client address, taken
// in turn, so a flood from one address waits behind itself alone. Beyond
// its bound a request is refused at once rather than piling up work and
// memory.
#ifndef DRELMAR_SERVE_WORKQUEUE_H_
#define DRELMAR_SERVE_WORKQUEUE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "serve/request.h"

namespace drelmar {

// Requests waiting for a worker. Each client address has a line of
// `per_client` and the lines are taken in turn, so any address's request
// is taken within one turn of each of the others, however many the others
// sent. Not locked: its owner guards it.
class TurnQueue {
 public:
  explicit TurnQueue(std::size_t per_client) : per_client_(per_client) {}

  // False, leaving it out, when its address's line is full.
  bool Push(ExporterRequest* request);
  // The first request of the line whose turn it is; null when none waits.
  ExporterRequest* Pop();
  bool empty() const { return turns_.empty(); }
  // Takes out every request whose deadline has come by `now`, and every
  // one whose connection was cut meanwhile.
  std::vector<ExporterRequest*> TakeExpired(std::chrono::steady_clock::time_point now);

 private:
  const std::size_t per_client_;
  std::map<std::uint32_t, std::deque<ExporterRequest*>> lines_;  // none empty
  std::deque<std::uint32_t> turns_;  // the addresses of lines_, the next first
};

}  // namespace drelmar

#endif  // DRELMAR_SERVE_WORKQUEUE_H_
