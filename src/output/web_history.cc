/*
 * Fills a WebHistory from the frames and stations tables of an SQLite file, calling the library
 * through pointers bound at run time. readWebHistory() opens the file read-only and hands two
 * queries to eachRow(), whose callbacks turn a row into a frame or a JSON object and append it to
 * the result. A failed frames query keeps the stations query from running, and the error text is
 * taken from the connection before it is closed.
 */
#include "output/web_history.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/shared_library.h"

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

// libsqlite3 is loaded only when a run with a database serves the page,
// as the database output loads it: once, for the whole process.
struct Sqlite {
  decltype(&sqlite3_open_v2) open_v2 = nullptr;
  decltype(&sqlite3_errmsg) errmsg = nullptr;
  decltype(&sqlite3_close) close = nullptr;
  decltype(&sqlite3_busy_timeout) busy_timeout = nullptr;
  decltype(&sqlite3_prepare_v2) prepare_v2 = nullptr;
  decltype(&sqlite3_step) step = nullptr;
  decltype(&sqlite3_finalize) finalize = nullptr;
  decltype(&sqlite3_column_text) column_text = nullptr;
  decltype(&sqlite3_column_type) column_type = nullptr;
  decltype(&sqlite3_column_double) column_double = nullptr;
  decltype(&sqlite3_column_int) column_int = nullptr;
  decltype(&sqlite3_column_int64) column_int64 = nullptr;
  decltype(&sqlite3_column_blob) column_blob = nullptr;
  decltype(&sqlite3_column_bytes) column_bytes = nullptr;
  std::string error;  // why it could not be loaded, or empty
};

// The static is set up at the first call and kept, failure included: there is no second try. Check
// error before using a pointer, since binding stops at the first failure and leaves the rest null.
const Sqlite& lite() {
  static const Sqlite loaded = [] {
    Sqlite q;
    SharedLibrary library;
    const bool ok =
        library.open(QUORVEL_SQLITE_SONAME) && library.bind("sqlite3_open_v2", q.open_v2) &&
        library.bind("sqlite3_errmsg", q.errmsg) && library.bind("sqlite3_close", q.close) &&
        library.bind("sqlite3_busy_timeout", q.busy_timeout) && library.bind("sqlite3_prepare_v2", q.prepare_v2) &&
        library.bind("sqlite3_step", q.step) && library.bind("sqlite3_finalize", q.finalize) &&
        library.bind("sqlite3_column_text", q.column_text) && library.bind("sqlite3_column_type", q.column_type) &&
        library.bind("sqlite3_column_double", q.column_double) && library.bind("sqlite3_column_int", q.column_int) &&
        library.bind("sqlite3_column_int64", q.column_int64) && library.bind("sqlite3_column_blob", q.column_blob) &&
        library.bind("sqlite3_column_bytes", q.column_bytes);
    if (!ok) q.error = library.error();
    return q;
  }();
  return loaded;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2 ? 1 : 0;
  // Division rounds toward zero, so negative years are shifted by 399 to round down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080
  // is 719468, so the result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Copies the text, as SQLite's pointer does not outlast the next step; NULL becomes an empty
// string.
std::string text(sqlite3_stmt* s, int column) {
  const unsigned char* t = lite().column_text(s, column);
  return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
}

// column_double() would turn NULL into 0.0, a valid level, so NULL is told apart first.
double real(sqlite3_stmt* s, int column) {
  return lite().column_type(s, column) == SQLITE_NULL ? std::numeric_limits<double>::quiet_NaN()
                                                      : lite().column_double(s, column);
}

// Steps a statement through its rows; false when it failed.
template <typename Row>
bool eachRow(sqlite3* db, const char* sql, Row row) {
  sqlite3_stmt* s = nullptr;
  if (lite().prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return false;
  int rc;
  while ((rc = lite().step(s)) == SQLITE_ROW) row(s);
  // Finalized on success and failure alike, for an open statement would keep the connection from
  // closing.
  lite().finalize(s);
  return rc == SQLITE_DONE;
}

}  // namespace

bool parseIsoTime(const std::string& t, std::int64_t& micros) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, n = 0;
  // %n is not counted among the 7 and stays 0 unless the Z matched, so comparing it with the size
  // refuses both a missing Z and trailing text. micros is untouched on failure.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &y, &mo, &d, &h, &mi, &s, &ms, &n) != 7 ||
      static_cast<std::size_t>(n) != t.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
    return false;
  }
  const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // 1970-01-02T00:00:01.500Z is day 1: 86401 seconds, 86401500 ms, 86401500000 microseconds.
  micros = ((days * 86400 + std::int64_t{h} * 3600 + std::int64_t{mi} * 60 + s) * 1000 + ms) * 1000;
  return true;
}

bool readWebHistory(const std::string& path, std::size_t maxFrames, WebHistory& out, std::string& error) {
  out = WebHistory();
  if (!lite().error.empty()) {
    error = "cannot read the database " + path + ": " + lite().error;
    return false;
  }
  sqlite3* db = nullptr;
  if (lite().open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = "cannot read the database " + path + ": " + lite().errmsg(db);
    // A failed open can still leave a handle, which has to be closed, but only after its message
    // was read.
    lite().close(db);
    return false;
  }
  // The writer holds the database for a moment at a time.
  lite().busy_timeout(db, 2000);
  // Of ids 1 to 5 with a limit of 2, the inner query picks 5 and 4 and the outer one returns 4, 5.
  const std::string frames =
      "SELECT time, channel, fcs_ok, bytes, peak_dbfs, rms_dbfs FROM "
      "(SELECT * FROM frames ORDER BY id DESC LIMIT " +
      std::to_string(maxFrames) + ") ORDER BY id";
  bool ok = eachRow(db, frames.c_str(), [&](sqlite3_stmt* s) {
    WebHistory::Frame f;
    // A row whose time does not parse is skipped; the query goes on.
    if (!parseIsoTime(text(s, 0), f.micros)) return;
    f.channel = lite().column_int(s, 1);
    f.fcsOk = lite().column_int(s, 2) != 0;
    const auto* bytes = static_cast<const std::uint8_t*>(lite().column_blob(s, 3));
    // An empty blob comes as a null pointer with length 0, which makes an empty range.
    f.bytes.assign(bytes, bytes + lite().column_bytes(s, 3));
    // The store keeps the frame without its FCS; two bytes stand in for it.
    f.bytes.resize(f.bytes.size() + 2, 0);
    f.peakDbfs = real(s, 4);
    f.rmsDbfs = real(s, 5);
    out.frames.push_back(std::move(f));
  });
  ok = ok && eachRow(db,
                     "SELECT callsign, first_heard, last_heard, frames, heard_directly, last_path, latitude, "
                     "longitude, symbol, comment, status, channel FROM stations",
                     [&](sqlite3_stmt* s) {
                       Json j;
                       j["callsign"] = text(s, 0);
                       j["first_heard"] = text(s, 1);
                       j["last_heard"] = text(s, 2);
                       std::int64_t us = 0;
                       // The result may be ignored: us stays 0 when the time does not parse.
                       parseIsoTime(text(s, 2), us);
                       j["last_heard_us"] = us;
                       j["last_frame"] = 0;
                       j["frames"] = lite().column_int64(s, 3);
                       j["direct"] = lite().column_int(s, 4) != 0;
                       j["path"] = text(s, 5);
                       if (lite().column_type(s, 6) != SQLITE_NULL && lite().column_type(s, 7) != SQLITE_NULL) {
                         j["latitude"] = lite().column_double(s, 6);
                         j["longitude"] = lite().column_double(s, 7);
                       }
                       for (const auto& [column, key] : {std::pair{8, "symbol"}, {9, "comment"}, {10, "status"}}) {
                         if (lite().column_type(s, column) != SQLITE_NULL) j[key] = text(s, column);
                       }
                       j["channel"] = lite().column_int(s, 11);
                       out.stations.push_back(std::move(j));
                     });
  if (!ok) error = "cannot read the database " + path + ": " + lite().errmsg(db);
  lite().close(db);
  return ok;
}

}  // namespace quorvel
