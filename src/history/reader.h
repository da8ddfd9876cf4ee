// Reading the history file for plots, summaries and exports, on a
// connection of its own. In WAL a reader never waits on the writer, and
// sees each round whole or not at all. Reads of rollups include the hour
// or day still open, made from the raw rounds, so the latest bucket is
// never missing.
//
// A Reader is used from one thread at a time: give each thread (each of the
// exporter's workers, the window) its own.
#ifndef DRELMAR_HISTORY_READER_H_
#define DRELMAR_HISTORY_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/records.h"
#include "utils/utils.h"

namespace drelmar::history {

// What a range reads as, for one server: the points at the range's
// resolution (`raw` for kRaw, `rollups` otherwise), and the map changes
// with the map in force at `from`.
struct RangeData {
  HistoryRange range = HistoryRange::k24h;
  Resolution resolution = Resolution::kRaw;
  std::int64_t from = 0;  // the range is [from, to)
  std::int64_t to = 0;
  std::vector<RawRound> raw;
  std::vector<Rollup> rollups;
  std::vector<Event> maps;
};

class Reader {
 public:
  // Opens the history file at `path` for reading, never creating or
  // changing it. Returns null with `*error` set when the path is no regular
  // file (refused before it is opened), cannot be read, or holds no history
  // of this program's version (an older file is upgraded by the writer's
  // open first).
  static std::unique_ptr<Reader> Open(const std::string& path, std::string* error);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Each read replaces `*out` with what it found, oldest first, and returns
  // true; an unknown server or an empty range is an empty result. On
  // failure it returns false with error() saying why, and `*out` empty.

  // The raw rounds of `server` with from <= t < to.
  bool Raw(const TServerAddress& server, std::int64_t from, std::int64_t to,
           std::vector<RawRound>* out);
  // The hourly or daily rollups (kHour or kDay) of `server` of the buckets
  // that hold some of [from, to): the closed ones as stored, and the open
  // ones made from the raw rounds.
  bool Rollups(const TServerAddress& server, Resolution resolution, std::int64_t from,
               std::int64_t to, std::vector<Rollup>* out);
  // The `kind` events of `server` with from <= t < to, preceded by the last
  // one before `from` when there is one: the text in force at `from`.
  bool Events(const TServerAddress& server, EventKind kind, std::int64_t from, std::int64_t to,
              std::vector<Event>* out);

  // `range` of `server` up to and with `now`, at its resolution
  // (RangeResolution), with its map changes, all from one state of the
  // file. kAll starts at the day of the server's first record (or is one day
  // long when there is none).
  bool Range(const TServerAddress& server, HistoryRange range, std::int64_t now, RangeData* out);

  const std::string& error() const;

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelmar::history

#endif  // DRELMAR_HISTORY_READER_H_
