// Frames of the native protocol, version 4: a 9-byte header (version, flags, stream id,
// opcode, body length) and the body. Requests go out as version 0x04, answers come back
// as 0x84.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cql {

enum class Opcode : uint8_t {
  kError = 0x00,
  kStartup = 0x01,
  kReady = 0x02,
  kAuthenticate = 0x03,
  kOptions = 0x05,
  kSupported = 0x06,
  kQuery = 0x07,
  kResult = 0x08,
  kPrepare = 0x09,
  kExecute = 0x0A,
  kRegister = 0x0B,
  kEvent = 0x0C,
  kBatch = 0x0D,
  kAuthChallenge = 0x0E,
  kAuthResponse = 0x0F,
  kAuthSuccess = 0x10,
};

inline constexpr uint8_t kRequestVersion = 0x04;
inline constexpr uint8_t kResponseVersion = 0x84;
inline constexpr size_t kHeaderSize = 9;
// The protocol's own limit on a frame's body.
inline constexpr uint32_t kMaxBodySize = 256u << 20;

namespace flag {
inline constexpr uint8_t kCompression = 0x01;
inline constexpr uint8_t kTracing = 0x02;
inline constexpr uint8_t kCustomPayload = 0x04;
inline constexpr uint8_t kWarning = 0x08;
}  // namespace flag

struct Header {
  uint8_t version = kRequestVersion;
  uint8_t flags = 0;
  int16_t stream = 0;
  Opcode opcode = Opcode::kError;
  uint32_t length = 0;
};

// Reads the first kHeaderSize bytes; throws DecodeError for a length past the limit.
Header ParseHeader(std::string_view bytes);

// One whole frame: header and body.
std::string EncodeFrame(uint8_t version, uint8_t flags, int16_t stream, Opcode opcode, std::string_view body);
inline std::string EncodeRequest(int16_t stream, Opcode opcode, std::string_view body) {
  return EncodeFrame(kRequestVersion, 0, stream, opcode, body);
}

// The message of an answer's body: the tracing id, the warnings and the custom payload
// its flags announce are stepped over (the warnings are handed back). A compressed body
// is refused: the connection never asks for compression.
std::string_view AnswerMessage(const Header& header, std::string_view body, std::vector<std::string>* warnings = nullptr);

const char* OpcodeName(Opcode op);

}  // namespace cql
