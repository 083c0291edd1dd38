// Replies of the server and the failures of commands.
//
// An absent key or field is not a failure: operations that can meet one answer a
// std::optional. A failure (an error reply, a lost connection, a time-out) is thrown as
// redisdb::Error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace redisdb {

// The text by which messages quote an absent key or field.
inline constexpr std::string_view kNil = "redis: nil";

// A command failed: an error reply of the server ("ERR ...", "WRONGTYPE ..."), or the
// connection failed, timed out or was closed.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// For callers that turn an absent value into a failure of their own.
class NilError : public Error {
 public:
  NilError() : Error(std::string(kNil)) {}
};

// One reply as the server sent it.
struct Reply {
  enum class Type { kNil, kStatus, kError, kInteger, kString, kArray };

  Type type = Type::kNil;
  int64_t integer = 0;
  std::string str;  // text of status, error and string replies
  std::vector<Reply> elements;

  static Reply MakeError(std::string text) { return Reply{Type::kError, 0, std::move(text), {}}; }

  bool IsNil() const { return type == Type::kNil; }
  bool IsError() const { return type == Type::kError; }
  // The first word of an error reply ("MOVED", "NOSCRIPT"); empty for other replies.
  std::string_view ErrorCode() const;
  // Throws Error with the server's text when this is an error reply.
  const Reply& ThrowIfError() const;
};

// Readers of the reply shapes the operations answer. Each throws Error for an error
// reply and for a reply of another shape.
namespace parse {
int64_t Integer(const Reply& r);
bool IntegerIsOne(const Reply& r);              // HSETNX, SETNX
std::string Status(const Reply& r);             // SET
bool StatusIsOk(const Reply& r);                // HMSET
bool OkOrNil(const Reply& r);                   // SET ... NX: OK when set, nil when not
std::optional<std::string> OptionalString(const Reply& r);
std::vector<std::optional<std::string>> OptionalStrings(const Reply& r);
std::map<std::string, std::string> StringMap(const Reply& r);  // field, value, field, ...
Reply Any(const Reply& r);
}  // namespace parse

}  // namespace redisdb
