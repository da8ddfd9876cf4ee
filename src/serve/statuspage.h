// The status page at / of drelmar-query --serve: the server table in the
// game's colours, drawn by its own script from /servers.json, whose colour
// runs come from text/'s reader of the codes. It loads nothing from
// elsewhere, and the policy sent with it says so.
#ifndef DRELMAR_SERVE_STATUSPAGE_H_
#define DRELMAR_SERVE_STATUSPAGE_H_

#include <string>

namespace drelmar {

// The page, which asks for /servers.json again every `every_seconds`. With
// `history`, each row has a sparkline of its last 24 hours, and its name
// links to the server's own page.
std::string StatusPage(int every_seconds, bool history = false);

// What the page loads: its script and its style sheet.
extern const char kStatusScript[];
extern const char kStatusStyle[];

// Sent with every answer: scripts, styles and requests only from the
// exporter itself, no frames, no forms elsewhere.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

}  // namespace drelmar

#endif  // DRELMAR_SERVE_STATUSPAGE_H_
