/*
 * Translates between frame bytes and Header, and finds the message inside an answer's body.
 * Connection reads the fixed-size header first, takes the body length from it, and passes both to
 * AnswerMessage once the body is there.
 */
#include "lib/tsdb/cassandra/cql/frame.h"

#include "lib/tsdb/cassandra/cql/wire.h"

namespace cql {

Header ParseHeader(std::string_view bytes) {
  Reader r(bytes.substr(0, kHeaderSize));
  Header h;
  h.version = r.Byte();
  h.flags = r.Byte();
  // Read unsigned and cast, so 0xFFFF becomes -1, the sign that marks an event.
  h.stream = int16_t(r.Short());
  h.opcode = Opcode(r.Byte());
  const int32_t length = r.Int();
  if (length < 0 || uint32_t(length) > kMaxBodySize) {
    throw DecodeError("frame body of " + std::to_string(length) + " bytes is past the protocol's limit");
  }
  h.length = uint32_t(length);
  return h;
}

std::string EncodeFrame(uint8_t version, uint8_t flags, int16_t stream, Opcode opcode, std::string_view body) {
  Writer w;
  w.Byte(version);
  w.Byte(flags);
  w.Short(uint16_t(stream));
  w.Byte(uint8_t(opcode));
  w.Int(int32_t(body.size()));
  w.Raw(body);
  return w.Take();
}

// The optional parts come in a fixed order, so each must be consumed even when nobody wants it.
// The result is a view into body and lives only as long as that buffer.
std::string_view AnswerMessage(const Header& header, std::string_view body, std::vector<std::string>* warnings) {
  if (header.flags & flag::kCompression) throw DecodeError("compressed frame on a connection that asked for none");
  Reader r(body);
  if (header.flags & flag::kTracing) r.Take(16);
  if (header.flags & flag::kWarning) {
    auto list = r.StringList();
    if (warnings) *warnings = std::move(list);
  }
  if (header.flags & flag::kCustomPayload) {
    for (uint16_t n = r.Short(); n > 0; --n) {
      r.String();
      r.Bytes();
    }
  }
  // With only a tracing id in a 40-byte body, 24 bytes are left and the message starts at offset
  // 16.
  return body.substr(body.size() - r.left());
}

const char* OpcodeName(Opcode op) {
  switch (op) {
    case Opcode::kError: return "ERROR";
    case Opcode::kStartup: return "STARTUP";
    case Opcode::kReady: return "READY";
    case Opcode::kAuthenticate: return "AUTHENTICATE";
    case Opcode::kOptions: return "OPTIONS";
    case Opcode::kSupported: return "SUPPORTED";
    case Opcode::kQuery: return "QUERY";
    case Opcode::kResult: return "RESULT";
    case Opcode::kPrepare: return "PREPARE";
    case Opcode::kExecute: return "EXECUTE";
    case Opcode::kRegister: return "REGISTER";
    case Opcode::kEvent: return "EVENT";
    case Opcode::kBatch: return "BATCH";
    case Opcode::kAuthChallenge: return "AUTH_CHALLENGE";
    case Opcode::kAuthResponse: return "AUTH_RESPONSE";
    case Opcode::kAuthSuccess: return "AUTH_SUCCESS";
  }
  // ParseHeader casts any byte to Opcode, so values outside the enum do get here.
  return "UNKNOWN";
}

}  // namespace cql
