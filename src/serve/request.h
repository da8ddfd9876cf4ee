// One HTTP request to the exporter, from its headers to its answer, and
// the reloadable settings it was taken in under.
#ifndef DRELMAR_SERVE_REQUEST_H_
#define DRELMAR_SERVE_REQUEST_H_

#include <microhttpd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "serve/historypages.h"
#include "serve/httpd.h"
#include "serve/passwordcheck.h"
#include "serve/watchdog.h"
#include "serve/webconfig.h"

namespace drelmar {

// The reloadable part: the web config and the passwords it lists.
struct ServeSettings {
  WebConfig web;
  PasswordCheck passwords;
  // `earlier`: the settings read before, whose passes stay remembered.
  ServeSettings(WebConfig config, const ServeSettings* earlier)
      : web(std::move(config)), passwords(web.users) {
    if (earlier) passwords.KeepPassesOf(earlier->passwords);
  }
};

// What the HTTP thread read from a request is copied here, so the rest may
// run on any thread. A request handed to a worker has its connection
// suspended; the worker fills `answer` and resumes it, and nothing touches
// it after that but the server's own thread.
struct ExporterRequest {
  MHD_Connection* connection = nullptr;
  // Its connection as the watchdog sees it, which outlives the request.
  WatchedConnection* watched = nullptr;
  std::uint32_t client = 0;  // its IPv4 address, in network order
  // Its head's deadline, which a password check waits for its turn until.
  std::chrono::steady_clock::time_point deadline;
  std::string method;
  std::string url;
  std::optional<std::string> target;
  std::optional<std::string> timeout_header;
  HistoryArguments history_arguments;  // of a history page
  std::optional<HistoryAsk> history;   // once read, for a history worker
  std::string user;
  std::string password;
  std::shared_ptr<const ServeSettings> settings;  // as they were when it came
  bool has_body = false;
  bool handed_out = false;  // to a worker: Stop waits until it is delivered
  bool answered = false;
  HttpResponse answer;
};

}  // namespace drelmar

#endif  // DRELMAR_SERVE_REQUEST_H_
