/*
 * Builds the status page's HTML and holds, as fixed strings, the script and style sheet it loads.
 * StatusPage puts the refresh period and, with history, the sparkline size into data attributes on
 * the body, and the script reads them back to decide its beat and whether rows get a link and a
 * sparkline. The script fetches servers.json, rebuilds the empty table body from it on each beat,
 * and marks cells with classes (name, map, version, number, silent, spark) that the style sheet
 * styles. The page names its script and style by relative paths only, so it works under any prefix
 * the exporter is served at.
 */
#include "serve/statuspage.h"

#include "serve/historyplot.h"

namespace drelmar {

// The page itself carries no server data: the first paint shows only the waiting line and an empty
// table until the script's first fetch answers.
std::string StatusPage(int every_seconds, bool history) {
  // The sparkline images get their width and height attributes from this box, passed through
  // data-spark, so each row's picture has its size before it loads.
  const PlotBox spark = PlotBoxOf(PlotSize::kSpark);
  // The leading space keeps the attribute apart from data-every. The script splits this on a space
  // and turns on history only for exactly two numbers: without history the attribute is absent, ""
  // splits to one entry, so history stays off.
  const std::string history_data = history ? " data-spark=\"" + std::to_string(spark.width) + " " +
                                                 std::to_string(spark.height) + "\""
                                           : "";
  // The script appends the sparkline cell only when history is on, so this header and each row
  // keep the same number of columns.
  const std::string history_column = history ? R"(<th scope="col">Last 24 h</th>)" : "";
  // every_seconds goes in as an integer's digits, so it needs no escaping in the attribute. The
  // script still reads it as at least 5 and falls back to 30: "2" gives 5, and "0" or a non-number
  // gives 30.
  return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Drelmar servers</title>
<link rel="stylesheet" href="status.css">
<script src="status.js" defer></script>
</head>
<body data-every=")" +
         std::to_string(every_seconds) + "\"" + history_data + R"(>
<h1>Drelmar servers</h1>
<p id="state" role="status">Waiting for the first round of queries…</p>
<table id="servers">
<thead><tr><th scope="col">Name</th><th scope="col">Map</th><th scope="col" class="number">Players</th><th scope="col">Version</th><th scope="col" class="number">Ping</th><th scope="col">Address</th>)" +
         history_column + R"(</tr></thead>
<tbody></tbody>
</table>
<noscript><p>The table needs JavaScript; the same status is in <a href="servers.json">servers.json</a>.</p></noscript>
<footer>
<p><a href="metrics">Metrics</a> of every configured server, for Prometheus · <a href="servers.json">servers.json</a></p>
<form action="probe"><label>Probe one server: <input name="target" placeholder="host:port"></label> <button>Probe</button></form>
</footer>
</body>
</html>
)";
}

// The JS delimiter keeps the script's own parentheses and quotes from ending the raw string. Each
// beat waits `every` seconds, except after a 503, when it waits Retry-After with a floor of 1 and
// a fallback of 5: "2" waits 2 s, "0" or a missing header waits 5 s. roundEnd is the Last-Modified
// time in whole seconds and goes into each sparkline's at=, so the image URL changes only when a
// new round has ended. A server whose status is not "ok" still gets six cells, so its columns line
// up with the answered rows.
const char kStatusScript[] = R"JS("use strict";
// Draws servers.json into the table, and again on the exporter's beat,
// without a reload. Server texts go into the page as text nodes only, and a
// colour only when it is one "#rrggbb".
(() => {
  const every = Math.max(5, Number(document.body.dataset.every) || 30);
  const rows = document.querySelector("#servers tbody");
  const state = document.getElementById("state");
  const colour = /^#[0-9a-f]{6}$/;
  // With a history: each row's last 24 hours as a picture the exporter
  // draws, asked with the end of the round shown, so that a browser keeps
  // it until the next round ends.
  const spark = (document.body.dataset.spark || "").split(" ").map(Number);
  const history = spark.length === 2;
  let roundEnd = 0;

  function cell(text, className) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  function coloured(runs) {
    const td = document.createElement("td");
    for (const run of runs || []) {
      const span = document.createElement("span");
      span.textContent = String(run.text);
      if (colour.test(run.rgb)) span.style.color = run.rgb;
      td.append(span);
    }
    return td;
  }

  // A name, a map or a version of any length keeps to one line of its
  // column, cut with an ellipsis, so the other columns stay on the screen;
  // the whole text is the cell's title.
  function clipped(runs, className) {
    const td = coloured(runs);
    td.className = className;
    td.title = td.textContent;
    return td;
  }

  function players(server) {
    const count = server.cnum + "/" + server.cmax;
    if (!server.players || server.players.length === 0) return cell(count, "number");
    const details = document.createElement("details");
    const summary = document.createElement("summary");
    summary.textContent = count;
    const list = document.createElement("ul");
    for (const name of server.players) {
      const item = document.createElement("li");
      item.textContent = String(name);
      list.append(item);
    }
    details.append(summary, list);
    const td = cell("", "number");
    td.append(details);
    return td;
  }

  // The server's own page, from the cell of its name.
  function linked(td, address) {
    const link = document.createElement("a");
    link.href = "server?target=" + encodeURIComponent(address);
    link.append(...td.childNodes);
    td.append(link);
    return td;
  }

  function sparkline(address) {
    const td = cell("", "spark");
    const picture = document.createElement("img");
    picture.loading = "lazy";  // before its source, or it loads at once
    picture.width = spark[0];
    picture.height = spark[1];
    picture.alt = "players over the last 24 hours";
    picture.src = "history.svg?target=" + encodeURIComponent(address) +
                  "&range=24h&size=spark&at=" + roundEnd;
    td.append(picture);
    return td;
  }

  function row(server) {
    const tr = document.createElement("tr");
    const address = server.address + ":" + server.port;
    if (server.status !== "ok") {
      tr.className = "silent";
      const name = cell("no answer");
      tr.append(history ? linked(name, address) : name, cell(""), cell(""), cell(""),
                cell("", "number"), cell(address));
    } else {
      const name = clipped(server.name_runs, "name");
      tr.append(history ? linked(name, address) : name, clipped(server.world_runs, "map"),
                players(server), clipped(server.version_runs, "version"),
                cell(server.ping + " ms", "number"), cell(address));
    }
    if (history) tr.append(sparkline(address));
    return tr;
  }

  async function update() {
    let wait = every;
    try {
      const answer = await fetch("servers.json", {cache: "no-store"});
      if (answer.status === 503) {
        wait = Math.max(1, Number(answer.headers.get("Retry-After")) || 5);
        state.textContent = "Waiting for the first round of queries…";
      } else if (!answer.ok) {
        state.textContent = "The exporter answered " + answer.status + "; trying again in " +
                            every + " s.";
      } else {
        const servers = await answer.json();
        const ended = new Date(answer.headers.get("Last-Modified") || Date.now());
        roundEnd = Math.floor(ended.getTime() / 1000);
        rows.replaceChildren(...servers.map(row));
        state.textContent = servers.length + " servers · updated " +
                            ended.toLocaleTimeString() + " · every " + every + " s";
      }
    } catch (error) {
      state.textContent = "Cannot reach the exporter; trying again in " + every + " s.";
    }
    setTimeout(update, wait * 1000);
  }

  update();
})();
)JS";

// The max-widths of td.name, td.map and td.version are what make the script's clipped cells cut
// with an ellipsis, their full text staying in the title. tr.silent greys the rows of servers that
// did not answer, and tabular-nums keeps the digits of the player and ping columns aligned.
const char kStatusStyle[] = R"CSS(body {
  background: #000;
  color: #fff;
  font-family: "DejaVu Sans", Verdana, sans-serif;
  margin: 1.5em;
}
h1 {
  font-size: 1.4em;
}
table {
  border-collapse: collapse;
}
th, td {
  padding: 0.25em 0.9em;
  text-align: left;
  vertical-align: top;
}
th {
  border-bottom: 1px solid #888;
}
tbody tr:nth-child(even) {
  background: #004400;
}
tr.silent td {
  color: #a0a0a0;
}
td.name, td.map, td.version {
  overflow: hidden;
  text-overflow: ellipsis;
  white-space: nowrap;
}
td.name {
  max-width: 22em;
}
td.map {
  max-width: 12em;
}
td.version {
  max-width: 8em;
}
.number {
  text-align: right;
  font-variant-numeric: tabular-nums;
}
summary {
  cursor: pointer;
}
details ul {
  margin: 0.3em 0;
  padding-left: 1.2em;
  text-align: left;
  max-width: 22em;
}
/* A player's name of any length, with no space to break at, wraps inside
   the list rather than widening the column past the screen. */
details li {
  overflow-wrap: anywhere;
}
a {
  color: #8cc8ff;
}
footer {
  margin-top: 2em;
}
td.spark {
  padding-top: 0.1em;
  padding-bottom: 0;
}
td.spark img, section img {
  display: block;
  max-width: 100%;
  height: auto;
}
section {
  margin-top: 1.5em;
}
h2 {
  font-size: 1.1em;
}
.sr {
  position: absolute;
  width: 1px;
  height: 1px;
  overflow: hidden;
  clip-path: inset(50%);
  white-space: nowrap;
}
table.busy th, table.busy td {
  padding: 0.1em 0.15em;
  font-size: 0.75em;
  text-align: center;
}
table.busy tbody tr {
  background: none;
}
table.busy td {
  width: 1.6em;
  height: 1.3em;
  border: 1px solid #000;
}
table.busy td.none {
  background: #1a1a1a;
}
table.busy td.b0 {
  background: #0d2a0d;
}
table.busy td.b1 {
  background: #124212;
}
table.busy td.b2 {
  background: #1a621a;
}
table.busy td.b3 {
  background: #248a24;
}
table.busy td.b4 {
  background: #34b834;
}
table.busy td.b5 {
  background: #4cff4c;
}
ul.maps {
  padding-left: 1.2em;
}
)CSS";

}  // namespace drelmar
