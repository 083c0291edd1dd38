// The frames a CQL store answers with: the 9-byte header, the flags' tracing id, warnings
// and custom payload, then an ERROR, AUTHENTICATE or RESULT message (every kind, cells of
// every type). Any bytes are read or refused with DecodeError; rows read are as wide as
// their columns.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/tsdb/cassandra/cql/frame.h"
#include "lib/tsdb/cassandra/cql/messages.h"
#include "lib/tsdb/cassandra/cql/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  const std::string_view whole = input;
  // One frame after another, as a connection reads them.
  while (input.size() >= cql::kHeaderSize) {
    cql::Header h;
    try {
      h = cql::ParseHeader(input);
    } catch (const cql::DecodeError&) {
      return 0;
    }
    input.remove_prefix(cql::kHeaderSize);
    try {
      const std::string_view body = input.substr(0, h.length);
      input.remove_prefix(body.size());
      const std::string_view message = cql::AnswerMessage(h, body);
      switch (h.opcode) {
        case cql::Opcode::kError: {
          const cql::ServerError e = cql::ParseError(message);
          fuzz::Check(e.message().find('\0') != std::string::npos ||
                          std::string_view(e.what()).find(e.message()) != std::string_view::npos,
                      "the error text holds the store's message", whole);
          break;
        }
        case cql::Opcode::kAuthenticate: (void)cql::ParseAuthenticate(message); break;
        default: {
          const cql::Result r = cql::ParseResult(message);
          for (const auto& row : r.rows.rows) {
            fuzz::Check(row.size() == r.rows.columns.size(), "rows are as wide as the columns", whole);
          }
        }
      }
    } catch (const cql::DecodeError&) {
    }
  }
  return 0;
}
