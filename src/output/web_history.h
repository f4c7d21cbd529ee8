#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel {

// What a database of earlier runs (--db) holds for the web page to open
// with: its last frames, oldest first, and every station it keeps.
struct WebHistory {
  struct Frame {
    std::vector<std::uint8_t> bytes;  // with two bytes where the FCS goes, as the receiver hands them on
    bool fcsOk = false;
    int channel = 1;
    std::int64_t micros = 0;  // its time
    double peakDbfs = 0.0;    // NaN without a level
    double rmsDbfs = 0.0;
  };
  std::vector<Frame> frames;
  // The stations table's rows, in the station list's fields.
  std::vector<nlohmann::ordered_json> stations;
};

// Reads the database at path, read-only, beside a writer. False with error
// set when it cannot be read (an empty or new database reads as nothing).
bool readWebHistory(const std::string& path, std::size_t maxFrames, WebHistory& out, std::string& error);

// Microseconds since 1970 of "2027-01-04T22:04:22.842Z"; false when the text
// is not that.
bool parseIsoTime(const std::string& text, std::int64_t& micros);

}  // namespace quorvel
