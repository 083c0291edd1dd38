// Golden wire forms of the protocol messages: what a peer in another language sends and
// expects back, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "api/api.pb.h"
#include "driver/driver.pb.h"
#include "engine/engine.pb.h"
#include "warning/warning.pb.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: where char is signed, a byte from 0x80 up would be negative and
  // index before the digits. The byte 0x6c gives "6" and then "c".
  for (unsigned char ch : bytes) {
    out += kDigits[ch >> 4];
    out += kDigits[ch & 15];
  }
  return out;
}

struct EncodeCase {
  const char* what;
  std::function<std::unique_ptr<google::protobuf::Message>()> build;
  const char* hex;
};

TEST(ProtocolWire, Encodings) {
  const EncodeCase cases[] = {
      {"a zero Response is empty", [] { return std::make_unique<api::Response>(); }, ""},
      {"driver Request.data is field 4",
       [] {
         auto m = std::make_unique<driver::Request>();
         m->set_project("p");
         // The tag byte is the field number times eight plus the wire type, 2 for strings and
         // bytes: 4 * 8 + 2 is 0x22, followed by length 01 and 78 for "x".
         m->set_data("x");
         return m;
       },
       "0a0170" "220178"},
      {"an empty warning archive is not written",
       [] {
         auto m = std::make_unique<warning::GetOrDeleteWarningRequest>();
         m->set_id("a");
         return m;
       },
       "0a0161"},
      {"a set warning archive is field 2",
       [] {
         auto m = std::make_unique<warning::GetOrDeleteWarningRequest>();
         m->set_id("a");
         // The archive is a string, not a bool, so the word travels as five characters: tag 12,
         // length 05, then the letters.
         m->set_archive("false");
         return m;
       },
       "0a0161" "120566616c7365"},
      {"an engine Error with code 0 writes no code",
       [] {
         auto m = std::make_unique<engine::Error>();
         // Register is number 0, the proto3 default, which is not written; only the message in
         // field 2 remains.
         m->set_code(engine::Error::Register);
         m->set_message("m");
         return m;
       },
       "12016d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(c.build()->SerializeAsString()), c.hex) << c.what;
  }
}

// The check casts the message to a concrete type without testing it, so it must name the type that
// make creates.
struct RoundTripCase {
  const char* what;
  std::function<std::unique_ptr<google::protobuf::Message>()> make;
  std::string wire;
  std::function<void(const google::protobuf::Message&)> check;
};

// Bytes from a peer decode, and encode again unchanged, unknown parts included.
TEST(ProtocolWire, DecodeKeepsWhatThePeerSent) {
  // The letters after the hex escapes are outside a to f on purpose: "\x01a" would be read as one
  // longer escape.
  const RoundTripCase cases[] = {
      {"zero bytes decode to a zero Response", [] { return std::make_unique<api::Response>(); }, "",
       [](const auto& m) {
         const auto& r = static_cast<const api::Response&>(m);
         EXPECT_FALSE(r.status());
         EXPECT_EQ(r.code(), 0);
         EXPECT_EQ(r.info(), "");
         EXPECT_EQ(r.result(), "");
       }},
      {"engine DebugRequest keeps a field 4 as unknown", [] { return std::make_unique<engine::DebugRequest>(); },
       std::string("\x0a\x01p\x22\x01j", 6),
       [](const auto& m) {
         const auto& r = static_cast<const engine::DebugRequest&>(m);
         EXPECT_EQ(r.projectid(), "p");
         // The "j" was sent as field 4, while elementJob is field 5, so it must not land there.
         EXPECT_EQ(r.elementjob(), "");
         EXPECT_EQ(r.GetReflection()->GetUnknownFields(r).field_count(), 1);
       }},
      {"driver Request keeps fields 2 and 3 as unknown, data stays empty",
       [] { return std::make_unique<driver::Request>(); }, std::string("\x12\x01q\x1a\x01r", 6),
       [](const auto& m) {
         const auto& r = static_cast<const driver::Request&>(m);
         EXPECT_EQ(r.data(), "");
         EXPECT_EQ(r.GetReflection()->GetUnknownFields(r).field_count(), 2);
       }},
      {"an enum number outside the table survives",
       [] { return std::make_unique<engine::HealthCheckResponse>(); }, std::string("\x08\x07", 2),
       [](const auto& m) {
         const auto& r = static_cast<const engine::HealthCheckResponse&>(m);
         // Proto3 enums are open: 7 is kept in the field itself, not moved to the unknown fields.
         EXPECT_EQ(static_cast<int>(r.status()), 7);
         EXPECT_EQ(r.ShortDebugString(), "status: 7");
       }},
      {"a BatchRunRequest without ids decodes to an empty list",
       [] { return std::make_unique<driver::BatchRunRequest>(); }, std::string("\x0a\x01q", 3),
       [](const auto& m) { EXPECT_EQ(static_cast<const driver::BatchRunRequest&>(m).id_size(), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = c.make();
    // Fatal, because the checks below would mean nothing on a message that failed to parse.
    ASSERT_TRUE(m->ParseFromString(c.wire));
    c.check(*m);
    // Unknown fields are written after the known ones, so a case must list its bytes in that order
    // to come back unchanged.
    EXPECT_EQ(Hex(m->SerializeAsString()), Hex(c.wire));
  }
}

// Enum values print by name in the text form, a number without a name as the number.
TEST(ProtocolWire, EnumTextForm) {
  driver::Error named;
  named.set_code(driver::Error::Write);
  EXPECT_EQ(named.ShortDebugString(), "code: Write");
  driver::Error unnamed;
  // The declared codes end at 6, so 9 has no name to print.
  unnamed.set_code(static_cast<driver::Error::ErrorCode>(9));
  EXPECT_EQ(unnamed.ShortDebugString(), "code: 9");
  driver::HealthCheckResponse empty;
  EXPECT_EQ(empty.status(), driver::HealthCheckResponse::UNKNOWN);
  EXPECT_EQ(empty.errors_size(), 0);
}

}  // namespace
