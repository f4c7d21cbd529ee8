// The SQLite store of the shipped programs (--db), read back with the
// sqlite3 command: the frames and the stations after a decode, the same
// database appended to by a second run, the monitor's frames, a database
// that is not ours refused, and a full disk ending the run with what was
// written kept.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/serial_standin.h"
#include "support/tool_test.h"

namespace quorvel {

namespace {

bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

class Database : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    if (!installed("gen_packets") || !installed("sqlite3")) GTEST_SKIP() << "gen_packets or sqlite3 is not installed";
  }

  // The output of the sqlite3 command on the test's database.
  std::string query(const std::string& db, const std::string& sql) {
    EXPECT_EQ(run("sqlite3 " + db + " \"" + sql + "\" >query.txt"), 0) << errors() << sql;
    return readFile(path("query.txt"));
  }

  void writeLines(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream out(path(name));
    for (const std::string& line : lines) out << line << '\n';
  }
};

TEST_F(Database, KeepsFramesAndStationsAndARestartAppends) {
  // A station heard directly, then through a digipeater with a status; one
  // heard only through digipeaters; an object (not its sender's position);
  // a frame that is not APRS.
  writeLines("sent.txt", {
                             "N0CALL-7>APRS:!4903.50N/07201.75W-Home",
                             "N0CALL-7>APRS,DB0XYZ*,WIDE2-1:>On the air",
                             "DL1ABC>APZ123,DB0XYZ,WIDE2*:=5230.00N/01320.00E#Digi",
                             "DL1ABC>APRS,DB0XYZ*:;LEADER   *092345z4903.50N/07201.75W>",
                         });
  ASSERT_EQ(run("gen_packets -o sent.wav sent.txt >/dev/null"), 0) << errors();
  ASSERT_EQ(run(decode() + " --format json --clock wall --db st.db sent.wav >/dev/null"), 0) << errors();

  EXPECT_EQ(query("st.db", "PRAGMA journal_mode; PRAGMA user_version;"), "wal\n1\n");
  EXPECT_EQ(query("st.db",
                  "SELECT id, channel, fcs_ok, source, destination, path, json_extract(aprs, '$.type'), "
                  "length(bytes), peak_dbfs < 0 FROM frames ORDER BY id"),
            "1|1|1|N0CALL-7|APRS||position|41|1\n"
            "2|1|1|N0CALL-7|APRS|DB0XYZ*,WIDE2-1|status|42|1\n"
            "3|1|1|DL1ABC|APZ123|DB0XYZ,WIDE2*|position|55|1\n"
            "4|1|1|DL1ABC|APRS|DB0XYZ*|object|61|1\n");
  const std::string stations =
      "SELECT callsign, frames, heard_directly, last_path, round(latitude, 5), round(longitude, 5), symbol, "
      "comment, status, channel, first_heard <= last_heard FROM stations ORDER BY callsign";
  EXPECT_EQ(query("st.db", stations),
            "DL1ABC|2|0|DB0XYZ*|52.5|13.33333|/#|Digi||1|1\n"
            "N0CALL-7|2|1|DB0XYZ*,WIDE2-1|49.05833|-72.02917|/-|Home|On the air|1|1\n");
  // The README's queries, as a user pastes them: the stations heard in the
  // last hour, the last position of a callsign.
  EXPECT_EQ(textLines(query("st.db",
                            "SELECT callsign, frames, last_path FROM stations "
                            "WHERE julianday(last_heard) > julianday('now', '-1 hour') "
                            "ORDER BY last_heard DESC"))
                .size(),
            2u);
  EXPECT_EQ(query("st.db",
                  "SELECT round(latitude, 5), round(longitude, 5), symbol, comment FROM stations "
                  "WHERE callsign = 'N0CALL-7'"),
            "49.05833|-72.02917|/-|Home\n");
  EXPECT_EQ(query("st.db",
                  "SELECT json_extract(aprs, '$.latitude'), json_extract(aprs, '$.longitude') FROM frames "
                  "WHERE source = 'N0CALL-7' AND json_extract(aprs, '$.latitude') IS NOT NULL "
                  "ORDER BY id DESC LIMIT 1"),
            "49.058333|-72.029167\n");
  const std::string firstHeard = query("st.db", "SELECT first_heard FROM stations ORDER BY callsign");

  // A restart appends: the frames again, each station counted on.
  ASSERT_EQ(run(decode() + " --format json --clock wall --db st.db sent.wav >/dev/null"), 0) << errors();
  EXPECT_EQ(query("st.db", "SELECT count(*), min(id), max(id) FROM frames"), "8|1|8\n");
  EXPECT_EQ(query("st.db", "SELECT callsign, frames FROM stations ORDER BY callsign"), "DL1ABC|4\nN0CALL-7|4\n");
  EXPECT_EQ(query("st.db", "SELECT first_heard FROM stations ORDER BY callsign"), firstHeard);
}

TEST_F(Database, TheMonitorKeepsItsFramesToo) {
  ASSERT_EQ(run("printf 'N0CALL-7>APRS:!4903.50N/07201.75W-Home\\nN0CALL-7>APRS:>On the air\\n' | " + gen() +
                " --intervals schedule.txt -"),
            0);
  SerialStandin standin;
  standin.schedule = path("schedule.txt");
  standin.gate = path("gate");
  ChildProcess monitor;
  monitor.environment = standin.environment();
  ASSERT_TRUE(monitor.start(SerialStandin::monitor({"--db", "mon.db"}), ChildProcess::Stdio::kPipes, dir_.path()));
  ASSERT_TRUE(monitor.send("2\n3\nn\nrun.log\n"));
  ASSERT_TRUE(monitor.waitFor("Press RETURN to terminate")) << monitor.output();
  std::ofstream(path("gate")) << "";
  EXPECT_TRUE(
      monitor.waitUntil([&] { return readFile(path("run.log")).find("On the air") != std::string::npos; }, 30000));
  ASSERT_TRUE(monitor.send("\n"));  // RETURN
  EXPECT_EQ(monitor.waitExit(), 0) << monitor.errors();
  EXPECT_EQ(query("mon.db", "SELECT source, json_extract(aprs, '$.type') FROM frames ORDER BY id"),
            "N0CALL-7|position\nN0CALL-7|status\n");
  EXPECT_EQ(query("mon.db", "SELECT callsign, frames, comment, status FROM stations"), "N0CALL-7|2|Home|On the air\n");
}

TEST_F(Database, ADatabaseOfAnotherSchemaIsRefusedAndLeftAlone) {
  writeLines("sent.txt", {"N0CALL>APRS:>status"});
  ASSERT_EQ(run("gen_packets -o sent.wav sent.txt >/dev/null"), 0) << errors();
  ASSERT_EQ(run("sqlite3 newer.db 'CREATE TABLE frames (x); PRAGMA user_version = 2;'"), 0) << errors();
  ASSERT_EQ(run("sqlite3 other.db 'CREATE TABLE notes (x);'"), 0) << errors();
  EXPECT_EQ(run(decode() + " --db newer.db sent.wav >out.txt"), 1);
  EXPECT_EQ(errors(),
            "quorvel-decode: cannot open database newer.db: its schema is version 2, this program "
            "writes version 1\n");
  EXPECT_EQ(run(decode() + " --db other.db sent.wav >out.txt"), 1);
  EXPECT_EQ(errors(), "quorvel-decode: cannot open database other.db: it holds tables of another program\n");
  // Refused before the log began.
  EXPECT_EQ(readFile(path("out.txt")), "");
  EXPECT_EQ(query("other.db", "SELECT name FROM sqlite_master"), "notes\n");
}

TEST_F(Database, AFullDiskEndsTheRunWithOneLineAndKeepsWhatWasWritten) {
  if (!installed("unshare")) GTEST_SKIP() << "unshare is not installed";
  writeLines("few.txt", {"N0CALL>APRS:!4903.50N/07201.75W-one", "N0CALL>APRS:!4903.50N/07201.75W-two"});
  ASSERT_EQ(run("gen_packets -o few.wav few.txt >/dev/null"), 0) << errors();
  ASSERT_EQ(run("gen_packets -n 300 -o many.wav >/dev/null"), 0) << errors();
  ASSERT_EQ(run("mkdir disk"), 0);
  // A small file system of its own, in a mount namespace of its own so it
  // goes when the shell ends: room for the database and a few frames.
  const std::string script = "mount -t tmpfs -o size=128k tmpfs disk 2>/dev/null || exit 77; " + decode() +
                             " --format json --db disk/full.db few.wav >/dev/null 2>first.txt || exit 3; " + decode() +
                             " --format json --db disk/full.db many.wav >many.jsonl 2>errors.txt; echo $? >status.txt; "
                             "sqlite3 disk/full.db 'SELECT count(*) FROM frames' >kept.txt";
  std::ofstream(path("full.sh")) << script << '\n';
  const int status = run("unshare -m sh full.sh");
  if (status == 77) GTEST_SKIP() << "no tmpfs can be mounted here (not root, or no mount namespace)";
  ASSERT_EQ(status, 0) << errors() << readFile(path("first.txt"));
  EXPECT_EQ(readFile(path("status.txt")), "1\n");
  EXPECT_EQ(readFile(path("errors.txt")),
            "quorvel-decode: cannot write database disk/full.db: database or disk is full\n");
  // The first run's frames at least; the one that failed stopped short of
  // the 300 frames the log shows it heard.
  const int kept = std::atoi(readFile(path("kept.txt")).c_str());
  EXPECT_GE(kept, 2);
  EXPECT_LT(kept, 300);
}

}  // namespace

}  // namespace quorvel
