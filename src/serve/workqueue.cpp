/*
 * Keeps a deque of waiting requests for each client address, plus a round-robin deque of those
 * addresses. Push appends to a client's line and adds the address to the turns only when that line
 * was empty. Pop serves the front address and sends it to the back if its line still holds more.
 * TakeExpired sweeps every line and drops the turn of any line it empties.
 */
#include "serve/workqueue.h"

#include <algorithm>

namespace drelmar {

bool TurnQueue::Push(ExporterRequest* request) {
  const std::uint32_t key = request->client;
  std::deque<ExporterRequest*>& line = lines_[key];
  if (line.size() >= per_client_) return false;
  if (line.empty()) turns_.push_back(key);
  line.push_back(request);
  return true;
}

ExporterRequest* TurnQueue::Pop() {
  if (turns_.empty()) return nullptr;
  const std::uint32_t key = turns_.front();
  turns_.pop_front();
  // Every address in turns_ has a non-empty line, so the lookup and front() need no check.
  const auto line = lines_.find(key);
  ExporterRequest* request = line->second.front();
  line->second.pop_front();
  if (line->second.empty()) {
    lines_.erase(line);
  } else {
    // To the back of the turns: with A holding two requests and B one, pops go A, B, A.
    turns_.push_back(key);
  }
  return request;
}

std::vector<ExporterRequest*> TurnQueue::TakeExpired(std::chrono::steady_clock::time_point now) {
  std::vector<ExporterRequest*> expired;
  for (auto line = lines_.begin(); line != lines_.end();) {
    std::erase_if(line->second, [&](ExporterRequest* request) {
      // A request whose connection was cut goes too, however far off its deadline; erase_if keeps
      // the rest in order.
      if (request->deadline > now && !(request->watched && request->watched->cut)) return false;
      expired.push_back(request);
      return true;
    });
    if (line->second.empty()) {
      // An emptied line gives up its turn as well, or Pop would look up a line that is gone.
      std::erase(turns_, line->first);
      line = lines_.erase(line);
    } else {
      ++line;
    }
  }
  return expired;
}

}  // namespace drelmar
