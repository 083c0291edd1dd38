// A reply where the connection read it, for callers that take a few values out of a long
// pipeline's replies: nothing is copied, and the view lives only as long as the visit that
// hands it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/redis/reply.h"

namespace redisdb {

class ReplyView {
 public:
  explicit ReplyView(const Reply& reply) : reply_(&reply) {}
  // Over a reply as hiredis read it (a redisReply).
  static ReplyView OfRead(const void* read);

  Reply::Type type() const;
  bool IsNil() const { return type() == Reply::Type::kNil; }
  bool IsError() const { return type() == Reply::Type::kError; }
  int64_t integer() const;
  std::string_view str() const;  // text of status, error and string replies
  size_t size() const;           // the elements of an array reply
  ReplyView operator[](size_t i) const;

 private:
  ReplyView() = default;
  const Reply* reply_ = nullptr;
  const void* read_ = nullptr;
};

// Called once for each command of a batch with its position and its reply.
using ReplyVisit = std::function<void(size_t index, const ReplyView& reply)>;

namespace parse {
// parse::OptionalStrings over a view, into `out`, the texts pointing into the reply: false
// (and `out` unspecified) where that throws, for an error reply or one of another shape.
bool OptionalStringViews(const ReplyView& r, std::vector<std::optional<std::string_view>>* out);
}  // namespace parse

}  // namespace redisdb
