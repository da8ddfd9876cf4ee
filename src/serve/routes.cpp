/*
 * Builds the answers that need no scrape, and the refusals the HTTP thread sends before handing a
 * request on. PageAnswer checks a request's URL in order: compiled-in status page, script and
 * style, /servers.json from the newest StatusRounds snapshot, then refusals for an unknown page,
 * an unreadable timeout header or a probe without a target. It returns nothing for /metrics,
 * /probe and /targets.json, which a worker answers through ScrapedAnswer or TargetsAnswer. Any
 * client text repeated in a refusal goes through EscapeForReason first.
 */
#include "serve/routes.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/wallclock.h"
#include "serve/historypages.h"
#include "serve/metrics.h"
#include "serve/statuspage.h"

namespace drelmar {

namespace {

// What a check refused for a busy line tells the client: by then the
// checkers have taken a turn of every address many times over.
constexpr int kCheckRetryAfterSeconds = 1;

// Version 0.0.4 is the Prometheus text exposition format; ScrapedAnswer gives this type only to a
// 200 answer.
constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
// Sent in WWW-Authenticate; the charset parameter asks browsers to send the user name and password
// as UTF-8.
constexpr char kRealm[] = "Basic realm=\"Drelmar exporter\", charset=\"UTF-8\"";

// `time` as an HTTP date.
std::string HttpDate(std::chrono::system_clock::time_point time) {
  const std::tm utc = UtcCalendar(std::chrono::system_clock::to_time_t(time));
  // The format is always 29 characters with a four-digit year, which leaves room in 40 for the
  // terminating NUL.
  char text[40];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// GET /servers.json: the last status round, shared by every page load.
HttpResponse ServersJson(const StatusRounds& rounds) {
  const std::shared_ptr<const StatusRounds::Snapshot> latest = rounds.Latest();
  // UntilNext rounds up and returns at least one second, so Retry-After and max-age are never 0.
  const std::string seconds = std::to_string(rounds.UntilNext().count());
  if (!latest) {
    return {MHD_HTTP_SERVICE_UNAVAILABLE,
            kTextType,
            "the first round of queries has not ended yet: try again in " + seconds + " s\n",
            {{MHD_HTTP_HEADER_RETRY_AFTER, seconds}}};
  }
  // max-age runs until the next round ends, so a reload before then can be served from the
  // browser's cache with the same round.
  HttpResponse answer(MHD_HTTP_OK, "application/json; charset=utf-8", "",
                      {{MHD_HTTP_HEADER_CACHE_CONTROL, "max-age=" + seconds},
                       {MHD_HTTP_HEADER_LAST_MODIFIED, HttpDate(latest->ended)}});
  // The aliasing constructor makes the body share ownership of the snapshot: the JSON is not
  // copied for each answer, and it stays alive while being sent even after the round thread
  // replaces latest_.
  answer.shared_body = std::shared_ptr<const std::string>(latest, &latest->json);
  return answer;
}

}  // namespace

std::optional<HttpResponse> RefusedBeforeItsBody(std::string_view method, bool cors,
                                                 bool has_body) {
  const bool options = method == MHD_HTTP_METHOD_OPTIONS;
  // HEAD is let through with GET, and OPTIONS only when cross-origin pre-checks are served.
  if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD && !(options && cors)) {
    return Refuse(MHD_HTTP_METHOD_NOT_ALLOWED,
                  "method " + EscapeForReason(method) + " is not served: use GET");
  }
  // A body announced is refused before it is read, so a body that trickles
  // in holds no connection.
  if (has_body) return BodyRefused();
  return std::nullopt;
}

HttpResponse BodyRefused() {
  return Refuse(MHD_HTTP_BAD_REQUEST, "a GET request takes no body");
}

HttpResponse NulRefused() {
  return Refuse(MHD_HTTP_BAD_REQUEST, "an argument of the URL holds a NUL byte (%00)");
}

HttpResponse PreCheck(const std::string& allowed_methods, bool asks_passwords) {
  // The browser may keep this pre-check result for 600 seconds before asking again.
  HttpResponse::Headers headers = {{"Access-Control-Allow-Methods", allowed_methods},
                                   {"Access-Control-Max-Age", "600"}};
  if (asks_passwords) {
    headers.emplace_back("Access-Control-Allow-Headers", MHD_HTTP_HEADER_AUTHORIZATION);
  }
  return {MHD_HTTP_NO_CONTENT, kTextType, "", std::move(headers)};
}

HttpResponse Healthy() {
  return {MHD_HTTP_OK, kTextType, "OK\n", {}};
}

bool NeedsPassword(const std::string& url, const ServeSettings& settings, bool public_status) {
  if (!settings.passwords.asks()) return false;
  const bool status = url == "/" || url == "/servers.json" || url == "/status.js" ||
                      url == "/status.css" || HistoryPageOf(url);
  // With public_status only the status page and what it loads are open; every other URL still
  // needs a password.
  return !(status && public_status);
}

HttpResponse Unauthorized() {
  return {MHD_HTTP_UNAUTHORIZED,
          kTextType,
          "this page needs a user name and password\n",
          {{MHD_HTTP_HEADER_WWW_AUTHENTICATE, kRealm}}};
}

HttpResponse ChecksBusy() {
  return {MHD_HTTP_SERVICE_UNAVAILABLE,
          kTextType,
          "too many password checks at once: try again\n",
          {{MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(kCheckRetryAfterSeconds)}}};
}

std::optional<HttpResponse> PageAnswer(const ExporterRequest& request, const StatusRounds& rounds,
                                       bool history) {
  const std::string& url = request.url;
  if (url == "/") {
    return HttpResponse{MHD_HTTP_OK,
                        "text/html; charset=utf-8",
                        StatusPage(static_cast<int>(rounds.every().count()), history),
                        {}};
  }
  if (url == "/status.js") {
    return HttpResponse{MHD_HTTP_OK, "text/javascript; charset=utf-8", kStatusScript, {}};
  }
  if (url == "/status.css")
    return HttpResponse{MHD_HTTP_OK, "text/css; charset=utf-8", kStatusStyle, {}};
  if (url == "/servers.json") return ServersJson(rounds);
  // Returns nothing here because the list file is read on a worker.
  if (url == "/targets.json") return std::nullopt;
  if (url != "/metrics" && url != "/probe") {
    return Refuse(MHD_HTTP_NOT_FOUND, "no page " + EscapeForReason(url) +
                                          ": try /, /servers.json, /metrics, "
                                          "/probe?target=HOST:PORT or /targets.json");
  }
  // Checked only after the page is known, so a bad header on an unknown URL gets 404, and before
  // the target, so a probe with both faults gets this 400.
  if (request.timeout_header && !ParseScrapeTimeout(*request.timeout_header)) {
    return Refuse(MHD_HTTP_BAD_REQUEST, std::string(kTimeoutHeader) +
                                            " is no number of seconds: '" +
                                            EscapeForReason(*request.timeout_header) + "'");
  }
  if (url == "/probe" && (!request.target || request.target->empty())) {
    return Refuse(MHD_HTTP_BAD_REQUEST, "/probe needs a target: /probe?target=HOST:PORT");
  }
  return std::nullopt;
}

HttpResponse ScrapedAnswer(ScrapeAnswer scraped) {
  // A probe whose target did not resolve still has status 200 with metrics, while 400, 403 and 500
  // bodies go out as plain text.
  return {static_cast<unsigned>(scraped.status),
          scraped.status == MHD_HTTP_OK ? kMetricsType : kTextType,
          std::move(scraped.body),
          {}};
}

HttpResponse TargetsAnswer(std::string json) {
  return {MHD_HTTP_OK, "application/json; charset=utf-8", std::move(json), {}};
}

}  // namespace drelmar
