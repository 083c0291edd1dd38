/*
 * Turns replies into plain values or throws Error. Most readers go through Expect, which lets a
 * single reply type pass, and some build on others, as IntegerIsOne does on Integer. A nil reply
 * is accepted by OkOrNil, OptionalString and Any, and is a type mismatch in the other readers.
 */
#include "lib/redis/reply.h"

#include "lib/format/sprintf.h"

namespace redisdb {

std::string_view Reply::ErrorCode() const {
  if (type != Type::kError) return {};
  std::string_view text = str;
  // "NOSCRIPT No matching script" gives "NOSCRIPT"; without a space, find gives npos and the whole
  // text is the code. The view points into str and must not outlive it.
  return text.substr(0, text.find(' '));
}

const Reply& Reply::ThrowIfError() const {
  if (type == Type::kError) throw Error(str);
  return *this;
}

namespace parse {
namespace {

const char* TypeName(Reply::Type t) {
  switch (t) {
    case Reply::Type::kNil: return "nil";
    case Reply::Type::kStatus: return "status";
    case Reply::Type::kError: return "error";
    case Reply::Type::kInteger: return "integer";
    case Reply::Type::kString: return "string";
    case Reply::Type::kArray: return "array";
  }
  return "unknown";
}

const Reply& Expect(const Reply& r, Reply::Type want) {
  // Checked before the type, so the caller gets the server's own text and not a type mismatch.
  r.ThrowIfError();
  if (r.type != want) {
    throw Error(format::Sprintf("redis: unexpected %s reply, want %s", TypeName(r.type), TypeName(want)));
  }
  return r;
}

}  // namespace

int64_t Integer(const Reply& r) { return Expect(r, Reply::Type::kInteger).integer; }

bool IntegerIsOne(const Reply& r) { return Integer(r) == 1; }

std::string Status(const Reply& r) { return Expect(r, Reply::Type::kStatus).str; }

bool StatusIsOk(const Reply& r) { return Status(r) == "OK"; }

bool OkOrNil(const Reply& r) {
  if (r.IsNil()) return false;
  return StatusIsOk(r);
}

std::optional<std::string> OptionalString(const Reply& r) {
  if (r.IsNil()) return std::nullopt;
  r.ThrowIfError();
  if (r.type == Reply::Type::kStatus) return r.str;
  return Expect(r, Reply::Type::kString).str;
}

std::vector<std::optional<std::string>> OptionalStrings(const Reply& r) {
  std::vector<std::optional<std::string>> out;
  // Nil elements keep their place as nullopt; one error or integer element makes the whole call
  // throw.
  for (const Reply& e : Expect(r, Reply::Type::kArray).elements) out.push_back(OptionalString(e));
  return out;
}

std::map<std::string, std::string> StringMap(const Reply& r) {
  const auto& items = Expect(r, Reply::Type::kArray).elements;
  if (items.size() % 2 != 0) throw Error("redis: odd number of items in a field and value reply");
  std::map<std::string, std::string> out;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    // A repeated field keeps its last value: a, 1, a, 2 gives a = 2. A nil value throws.
    out[Expect(items[i], Reply::Type::kString).str] = Expect(items[i + 1], Reply::Type::kString).str;
  }
  return out;
}

Reply Any(const Reply& r) {
  // Looks at the outer reply only; errors inside an array are passed on as elements.
  r.ThrowIfError();
  return r;
}

}  // namespace parse
}  // namespace redisdb
