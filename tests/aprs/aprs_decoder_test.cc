// What the end-to-end table against decode_aprs cannot send through audio
// or does not show: Mic-E's rev 0 type bytes, line ends, a position after a
// leading text, nesting, lists with more items than a frame should carry.
// The fields are compared as the JSON log shows them.

#include "aprs/aprs_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "aprs/aprs_json.h"

namespace quorvel {

namespace {

struct Case {
  std::string_view name;
  std::string_view destination;
  std::string_view info;
  const char* fields;  // the whole aprs object
};

const Case kCases[] = {
    {"rev 0 Mic-E type byte", "T2SP0W",
     "\x1c"
     "c51qb?>/",
     R"({"type":"position","format":"mic-e","latitude":42.501167,"longitude":-71.420167,"ambiguity":0,"symbol":"/>","course":35,"speed":105.56,"mic_e":"In Service"})"},
    {"line end taken off", "APRS", ">status\r\n", R"({"type":"status","status":"status"})"},
    {"position after a leading text", "APRS", "TinyTrak !4903.50N/07201.75W>",
     R"({"type":"position","format":"uncompressed","messaging":false,"latitude":49.058333,"longitude":-72.029167,"ambiguity":0,"symbol":"/>"})"},
    {"a '!' in text is no position", "APRS", "Hello! world", R"({"type":"other"})"},
    {"telemetry comment keeps its commas", "APRS", "T#MIC,1,2,3,4,5,00000000 a, b",
     R"({"type":"telemetry","telemetry":{"analog":[1,2,3,4,5],"digital":"00000000"},"comment":" a, b"})"},
    {"third party in third party, nested too deep at the fourth", "APRS", "}A>B:}C>D:}E>F:}G>H:>x",
     R"({"type":"third-party","third_party":{"source":"A","destination":"B","path":[],"aprs":{"type":"third-party","third_party":{"source":"C","destination":"D","path":[],"aprs":{"type":"third-party","third_party":{"source":"E","destination":"F","path":[],"aprs":{"type":"third-party","error":"third-party frames nested too deep"}}}}}}})"},
    {"capabilities beyond any list's length", "APRS", "<A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P,Q,R,S,T,U,V=1",
     R"({"type":"capabilities","capabilities":{"A":"","B":"","C":"","D":"","E":"","F":"","G":"","H":"","I":"","J":"","K":"","L":"","M":"","N":"","O":"","P":"","Q":"","R":"","S":"","T":"","U":"","V":"1"}})"},
    {"empty", "APRS", "", R"({"type":"other","error":"empty information field"})"},
};

TEST(AprsDecoder, WhatAudioCannotCarryOrDecodeAprsDoesNotShow) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(aprsJson(decodeAprs(c.info, c.destination)), nlohmann::ordered_json::parse(c.fields));
  }
}

}  // namespace

}  // namespace quorvel
