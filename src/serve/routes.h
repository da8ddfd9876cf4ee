// The exporter's pages: which there are, which need a password, and what
// each answers that needs no scrape. GET /metrics and /probe are answered
// by a scrape on a worker; /, its script and style and /servers.json from
// the last status round; /-/healthy at once, asking nothing.
#ifndef DRELMAR_SERVE_ROUTES_H_
#define DRELMAR_SERVE_ROUTES_H_

#include <optional>
#include <string>
#include <string_view>

#include "serve/httpd.h"
#include "serve/request.h"
#include "serve/scrape.h"

namespace drelmar {

// The header in which Prometheus says how long a scrape may take.
inline constexpr char kTimeoutHeader[] = "X-Prometheus-Scrape-Timeout-Seconds";

// Why a request is refused before it is read further: a method that is not
// served (with `cors`, OPTIONS is), or a body, which no page takes. Nothing
// when it may go on.
std::optional<HttpResponse> RefusedBeforeItsBody(std::string_view method, bool cors, bool has_body);

// A GET request with a body, found once its body came after all.
HttpResponse BodyRefused();

// A request with a NUL byte in an argument (ArgumentsHoldNul), whichever
// its page: what its C strings would read is not what was sent.
HttpResponse NulRefused();

// A browser's pre-check, which carries no password: what a page elsewhere
// may ask of this one. With passwords, it names the Authorization header,
// which a "*" would not cover.
HttpResponse PreCheck(const std::string& allowed_methods, bool asks_passwords);

// GET /-/healthy, open to every checker of health.
HttpResponse Healthy();

// Whether `url` needs a password under `settings`: every page does once
// there are users, but the status page and what it loads when they are
// public.
bool NeedsPassword(const std::string& url, const ServeSettings& settings, bool public_status);

// No user and password, or wrong ones.
HttpResponse Unauthorized();

// For a password check whose address's line is full, or which waited in
// it until its request's head deadline.
HttpResponse ChecksBusy();

// The answer to `request` that needs no scrape: a page, the last status
// round, or a refusal. Nothing for a scrape (/metrics or a /probe with its
// target), which a worker answers with ScrapedAnswer, nor for
// /targets.json, which reads the list file on a worker too.
// With `history`, the status page draws each row's sparkline.
std::optional<HttpResponse> PageAnswer(const ExporterRequest& request, const StatusRounds& rounds,
                                       bool history = false);

// What a scrape found, as an answer.
HttpResponse ScrapedAnswer(ScrapeAnswer scraped);

// GET /targets.json: Scraper::Targets' text, as the JSON Prometheus'
// HTTP service discovery insists on.
HttpResponse TargetsAnswer(std::string json);

}  // namespace drelmar

#endif  // DRELMAR_SERVE_ROUTES_H_
