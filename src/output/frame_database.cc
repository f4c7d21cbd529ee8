#include "output/frame_database.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "aprs/aprs_json.h"
#include "output/aprs_frame.h"
#include "output/ax25_view.h"
#include "output/tnc2_format.h"
#include "platform/shared_library.h"

namespace quorvel {

namespace {

// libsqlite3 is loaded when a run first opens a database, not by every
// decode: once, for the whole process.
struct Sqlite {
  decltype(&sqlite3_bind_blob) bindBlob = nullptr;
  decltype(&sqlite3_bind_double) bindDouble = nullptr;
  decltype(&sqlite3_bind_int) bindInt = nullptr;
  decltype(&sqlite3_bind_null) bindNull = nullptr;
  decltype(&sqlite3_bind_text) bindText = nullptr;
  decltype(&sqlite3_busy_timeout) busyTimeout = nullptr;
  decltype(&sqlite3_close) close = nullptr;
  decltype(&sqlite3_column_int) columnInt = nullptr;
  decltype(&sqlite3_column_text) columnText = nullptr;
  decltype(&sqlite3_errmsg) errmsg = nullptr;
  decltype(&sqlite3_exec) exec = nullptr;
  decltype(&sqlite3_finalize) finalize = nullptr;
  decltype(&sqlite3_open_v2) openV2 = nullptr;
  decltype(&sqlite3_prepare_v2) prepareV2 = nullptr;
  decltype(&sqlite3_reset) reset = nullptr;
  decltype(&sqlite3_step) step = nullptr;
  std::string loadError;  // why it could not be loaded, or empty
};

const Sqlite& sqlite() {
  static const Sqlite sqlite = [] {
    Sqlite q;
    SharedLibrary library;
    if (!library.open(QUORVEL_SQLITE_SONAME) || !library.bind("sqlite3_bind_blob", q.bindBlob) ||
        !library.bind("sqlite3_bind_double", q.bindDouble) || !library.bind("sqlite3_bind_int", q.bindInt) ||
        !library.bind("sqlite3_bind_null", q.bindNull) || !library.bind("sqlite3_bind_text", q.bindText) ||
        !library.bind("sqlite3_busy_timeout", q.busyTimeout) || !library.bind("sqlite3_close", q.close) ||
        !library.bind("sqlite3_column_int", q.columnInt) || !library.bind("sqlite3_column_text", q.columnText) ||
        !library.bind("sqlite3_errmsg", q.errmsg) || !library.bind("sqlite3_exec", q.exec) ||
        !library.bind("sqlite3_finalize", q.finalize) || !library.bind("sqlite3_open_v2", q.openV2) ||
        !library.bind("sqlite3_prepare_v2", q.prepareV2) || !library.bind("sqlite3_reset", q.reset) ||
        !library.bind("sqlite3_step", q.step)) {
      q.loadError = library.error();
    }
    return q;
  }();
  return sqlite;
}

// The README documents this schema; a change is a new version with its
// own upgrade step.
constexpr const char* kSchema = R"(
CREATE TABLE frames (
  id          INTEGER PRIMARY KEY,
  time        TEXT NOT NULL,
  channel     INTEGER NOT NULL,
  fcs_ok      INTEGER NOT NULL,
  bytes       BLOB NOT NULL,
  source      TEXT,
  destination TEXT,
  path        TEXT,
  aprs        TEXT,
  peak_dbfs   REAL,
  rms_dbfs    REAL
);
CREATE INDEX frames_by_time ON frames (time);
CREATE INDEX frames_by_source ON frames (source, time);
CREATE TABLE stations (
  callsign       TEXT PRIMARY KEY,
  first_heard    TEXT NOT NULL,
  last_heard     TEXT NOT NULL,
  frames         INTEGER NOT NULL,
  heard_directly INTEGER NOT NULL,
  last_path      TEXT,
  latitude       REAL,
  longitude      REAL,
  position_time  TEXT,
  symbol         TEXT,
  comment        TEXT,
  status         TEXT,
  channel        INTEGER NOT NULL
);
PRAGMA user_version = 1;
)";

constexpr const char* kInsertFrame =
    "INSERT INTO frames (time, channel, fcs_ok, bytes, source, destination, path, aprs, peak_dbfs, rms_dbfs) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// A station's position, symbol, comment and status are the last ones it
// sent; a frame without one keeps the one before.
constexpr const char* kUpsertStation =
    "INSERT INTO stations (callsign, first_heard, last_heard, frames, heard_directly, last_path, latitude, "
    "longitude, position_time, symbol, comment, status, channel) "
    "VALUES (?1, ?2, ?2, 1, ?3, ?4, ?5, ?6, CASE WHEN ?5 IS NULL THEN NULL ELSE ?2 END, ?7, ?8, ?9, ?10) "
    "ON CONFLICT (callsign) DO UPDATE SET last_heard = excluded.last_heard, frames = frames + 1, "
    "heard_directly = max(heard_directly, excluded.heard_directly), last_path = excluded.last_path, "
    "latitude = coalesce(excluded.latitude, latitude), longitude = coalesce(excluded.longitude, longitude), "
    "position_time = coalesce(excluded.position_time, position_time), "
    "symbol = coalesce(excluded.symbol, symbol), comment = coalesce(excluded.comment, comment), "
    "status = coalesce(excluded.status, status), channel = excluded.channel";

// How long the writer sleeps when the queue is empty: the longest a frame
// waits to be written.
constexpr const char* kWriting = "cannot write database";

constexpr auto kWriterPoll = std::chrono::milliseconds(100);

// "N0CALL-7" as TNC2 writes it; a character that is not printable escaped.
std::string addressText(const Ax25Address& a) {
  std::string text;
  const std::string_view call = a.callsign();
  appendEscapedText(text, std::span(reinterpret_cast<const std::uint8_t*>(call.data()), call.size()), false);
  if (a.ssid != 0) text += "-" + std::to_string(a.ssid);
  return text;
}

void bindText(sqlite3_stmt* s, int index, const std::string* text) {
  if (text == nullptr) {
    sqlite().bindNull(s, index);
  } else {
    sqlite().bindText(s, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  }
}

template <typename T>
void bindOptional(sqlite3_stmt* s, int index, const std::optional<T>& value) {
  if (!value) {
    sqlite().bindNull(s, index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    bindText(s, index, &*value);
  } else {
    sqlite().bindDouble(s, index, *value);
  }
}

void bindLevel(sqlite3_stmt* s, int index, bool has, float value) {
  // Digital silence (-infinity) is no number to store.
  if (!has || !std::isfinite(value)) {
    sqlite().bindNull(s, index);
  } else {
    // To a tenth of a decibel, as the JSON log gives it.
    sqlite().bindDouble(s, index, std::round(static_cast<double>(value) * 10.0) / 10.0);
  }
}

}  // namespace

bool FrameDatabase::open(const std::string& path, FrameClock& clock, bool live) {
  reset();
  path_ = path;
  clock_ = &clock;
  live_ = live;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (!sqlite().loadError.empty()) {
    error_ = "cannot open database " + path + ": " + sqlite().loadError;
    failed_.store(true, std::memory_order_release);
    return false;
  }
  if (sqlite().openV2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    fail("cannot open database");
    closeDatabase();
    return false;
  }
  // A reader (the sqlite3 command, a web view) may hold a lock a moment.
  sqlite().busyTimeout(db_, 5000);
  if (!prepare()) {
    closeDatabase();
    return false;
  }
  slots_.assign(kQueueFrames, Slot{});
  stopping_ = false;
  writer_ = std::thread([this] { writerLoop(); });
  return true;
}

bool FrameDatabase::prepare() {
  int version = -1;
  int tables = -1;
  sqlite3_stmt* s = nullptr;
  if (sqlite().prepareV2(db_, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK && sqlite().step(s) == SQLITE_ROW) {
    version = sqlite().columnInt(s, 0);
  }
  sqlite().finalize(s);
  s = nullptr;
  if (sqlite().prepareV2(db_, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr) == SQLITE_OK &&
      sqlite().step(s) == SQLITE_ROW) {
    tables = sqlite().columnInt(s, 0);
  }
  sqlite().finalize(s);
  if (version < 0 || tables < 0) {
    fail("cannot open database");
    return false;
  }
  if (version != kSchemaVersion && !(version == 0 && tables == 0)) {
    error_ = "cannot open database " + path_ + ": " +
             (version == 0 ? std::string("it holds tables of another program")
                           : "its schema is version " + std::to_string(version) + ", this program writes version " +
                                 std::to_string(kSchemaVersion));
    failed_.store(true, std::memory_order_release);
    return false;
  }
  // WAL lets readers read while the writer writes; NORMAL syncs at each
  // checkpoint, which loses at most the last transactions on a power cut.
  sqlite3_stmt* wal = nullptr;
  bool walOn = false;
  if (sqlite().prepareV2(db_, "PRAGMA journal_mode = WAL", -1, &wal, nullptr) == SQLITE_OK &&
      sqlite().step(wal) == SQLITE_ROW) {
    const unsigned char* mode = sqlite().columnText(wal, 0);
    walOn = mode != nullptr && std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
  }
  sqlite().finalize(wal);
  if (!walOn) {
    error_ = "cannot open database " + path_ + ": it cannot be put in WAL mode";
    failed_.store(true, std::memory_order_release);
    return false;
  }
  constexpr const char* kOpening = "cannot open database";
  if (!exec("PRAGMA synchronous = NORMAL", kOpening)) return false;
  if (version == 0 && !exec(("BEGIN;" + std::string(kSchema) + "COMMIT;").c_str(), kOpening)) return false;
  if (sqlite().prepareV2(db_, kInsertFrame, -1, &insertFrame_, nullptr) != SQLITE_OK ||
      sqlite().prepareV2(db_, kUpsertStation, -1, &upsertStation_, nullptr) != SQLITE_OK) {
    fail("cannot open database");
    return false;
  }
  return true;
}

bool FrameDatabase::exec(const char* sql, const char* what) {
  if (sqlite().exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  fail(what);
  return false;
}

void FrameDatabase::fail(const char* what) {
  if (failed()) return;
  error_ = std::string(what) + " " + path_ + ": " + (db_ != nullptr ? sqlite().errmsg(db_) : "out of memory");
  failed_.store(true, std::memory_order_release);
}

const std::string& FrameDatabase::error() const {
  static const std::string kNone;
  return failed() ? error_ : kNone;
}

void FrameDatabase::frameReceived(const Frame& frame) {
  if (!writer_.joinable() || failed()) return;
  const std::span<const std::uint8_t> content = frame.content();
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  // A file's decode waits for the writer; the sleep is short beside the
  // writing of a queue of frames.
  while (!live_ && head - tail_.load(std::memory_order_acquire) == slots_.size() && !failed()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (head - tail_.load(std::memory_order_acquire) == slots_.size() || content.size() > kMaxFrameBytes) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Slot& slot = slots_[head % slots_.size()];
  slot.micros = clock_->micros(frame);
  slot.channel = frame.channel;
  slot.fcsOk = frame.fcsOk;
  slot.hasLevel = frame.hasLevel();
  slot.peakDbfs = frame.peakDbfs;
  slot.rmsDbfs = frame.rmsDbfs;
  slot.length = static_cast<std::uint16_t>(content.size());
  std::memcpy(slot.bytes.data(), content.data(), content.size());
  head_.store(head + 1, std::memory_order_release);
}

void FrameDatabase::writerLoop() {
  for (;;) {
    bool stop = false;
    {
      // Asleep only while there is nothing to write.
      std::unique_lock<std::mutex> lock(mutex_);
      if (head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_relaxed)) {
        wake_.wait_for(lock, kWriterPoll, [this] { return stopping_; });
      }
      stop = stopping_;
    }
    // What the queue holds now, in one transaction.
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail != head && !failed()) {
      // The write lock first: another writer that holds it (the sqlite3
      // command in a long transaction) makes the frames wait in the queue,
      // and only when the run ends is it an error.
      const int begun = sqlite().exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (begun == SQLITE_BUSY && !stop) continue;
      bool good = begun == SQLITE_OK;
      if (!good) fail(kWriting);
      for (; good && tail != head; ++tail) {
        good = writeSlot(slots_[tail % slots_.size()]);
        // The slot is free again as soon as it is read.
        tail_.store(tail + 1, std::memory_order_release);
      }
      if (good) {
        exec("COMMIT", kWriting);
      } else {
        sqlite().exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      written_.store(tail, std::memory_order_release);
    }
    if (failed()) {
      tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release);
      written_.store(tail_.load(std::memory_order_relaxed), std::memory_order_release);
    }
    if (stop && tail_.load(std::memory_order_relaxed) == head_.load(std::memory_order_acquire)) return;
  }
}

bool FrameDatabase::writeSlot(const Slot& slot) {
  const std::span<const std::uint8_t> content(slot.bytes.data(), slot.length);
  const Ax25View ax25(content);
  std::string time;
  appendIsoTime(time, slot.micros);

  std::optional<std::string> source;
  std::optional<std::string> destination;
  std::optional<std::string> path;
  bool direct = true;
  if (ax25.addressesWhole()) {
    destination = addressText(ax25.address(0));
    source = addressText(ax25.address(1));
    // TNC2's form: "*" after the last digipeater that repeated the frame.
    std::size_t lastRepeated = 0;
    for (std::size_t i = 2; i < ax25.addressCount(); ++i) {
      if (ax25.address(i).bit7) lastRepeated = i;
    }
    path.emplace();
    for (std::size_t i = 2; i < ax25.addressCount(); ++i) {
      if (i > 2) *path += ',';
      *path += addressText(ax25.address(i));
      if (i == lastRepeated) *path += '*';
    }
    direct = lastRepeated == 0;
  }
  std::optional<AprsFields> fields;
  std::optional<std::string> aprs;
  if (ax25.isAprs()) {
    fields = aprsFieldsOf(ax25);
    aprs = aprsJson(*fields).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }

  sqlite3_stmt* s = insertFrame_;
  sqlite().reset(s);
  bindText(s, 1, &time);
  sqlite().bindInt(s, 2, slot.channel);
  sqlite().bindInt(s, 3, slot.fcsOk ? 1 : 0);
  sqlite().bindBlob(s, 4, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
  bindOptional(s, 5, source);
  bindOptional(s, 6, destination);
  bindOptional(s, 7, path);
  bindOptional(s, 8, aprs);
  bindLevel(s, 9, slot.hasLevel, slot.peakDbfs);
  bindLevel(s, 10, slot.hasLevel, slot.rmsDbfs);
  if (sqlite().step(s) != SQLITE_DONE) {
    fail(kWriting);
    return false;
  }
  // A frame whose FCS failed may name anyone: it is kept, but says
  // nothing about a station.
  if (!slot.fcsOk || !source) return true;

  // The station's own position (an object's or an item's is another
  // thing's), symbol, comment and status, when the frame decoded cleanly.
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<std::string> symbol;
  std::optional<std::string> comment;
  std::optional<std::string> status;
  if (fields && !fields->error) {
    const bool own = fields->type == AprsType::kPosition || fields->type == AprsType::kWeather;
    if (own && fields->latitude && fields->longitude) {
      // To the six decimals of the aprs object (a tenth of a metre).
      latitude = std::round(*fields->latitude * 1e6) / 1e6;
      longitude = std::round(*fields->longitude * 1e6) / 1e6;
    }
    if (own || fields->type == AprsType::kStatus) symbol = fields->symbol;
    if (own) comment = fields->comment;
    if (fields->type == AprsType::kStatus) status = fields->status;
  }
  s = upsertStation_;
  sqlite().reset(s);
  bindOptional(s, 1, source);
  bindText(s, 2, &time);
  sqlite().bindInt(s, 3, direct ? 1 : 0);
  bindOptional(s, 4, path);
  bindOptional(s, 5, latitude);
  bindOptional(s, 6, longitude);
  bindOptional(s, 7, symbol);
  bindOptional(s, 8, comment);
  bindOptional(s, 9, status);
  sqlite().bindInt(s, 10, slot.channel);
  if (sqlite().step(s) != SQLITE_DONE) {
    fail(kWriting);
    return false;
  }
  return true;
}

bool FrameDatabase::settle() {
  if (!writer_.joinable()) return !failed();
  wake_.notify_one();
  const std::uint64_t handed = head_.load(std::memory_order_acquire);
  for (int waited = 0; waited < 5000 && !failed() && written_.load(std::memory_order_acquire) < handed; waited += 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return !failed();
}

bool FrameDatabase::close() {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }
  closeDatabase();
  return !failed();
}

void FrameDatabase::closeDatabase() {
  // Never opened: libsqlite3 perhaps never loaded, and nothing to close.
  if (db_ == nullptr && insertFrame_ == nullptr && upsertStation_ == nullptr) return;
  sqlite().finalize(insertFrame_);
  sqlite().finalize(upsertStation_);
  insertFrame_ = nullptr;
  upsertStation_ = nullptr;
  if (db_ != nullptr) {
    // The last connection's close checkpoints the log into the database;
    // a failure there loses nothing (the log stays for the next open).
    sqlite().close(db_);
    db_ = nullptr;
  }
}

void FrameDatabase::reset() {
  close();
  error_.clear();
  failed_.store(false, std::memory_order_release);
  dropped_.store(0, std::memory_order_relaxed);
  head_.store(0, std::memory_order_relaxed);
  tail_.store(0, std::memory_order_relaxed);
  written_.store(0, std::memory_order_relaxed);
}

}  // namespace quorvel
