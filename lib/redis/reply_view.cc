/*
 * Reads a reply in place, either a Reply or one held by hiredis, behind the same accessors. Each
 * accessor looks at reply_ first and falls back to read_, so one of the two must be set. Texts and
 * elements point into the underlying reply and are valid only as long as it is.
 */
#include "lib/redis/reply_view.h"

#include <hiredis/hiredis.h>

namespace redisdb {
namespace {

const redisReply* Read(const void* r) { return static_cast<const redisReply*>(r); }

}  // namespace

ReplyView ReplyView::OfRead(const void* read) {
  ReplyView v;
  v.read_ = read;
  return v;
}

// The same reading of hiredis's types as the copy a connection makes of each reply.
Reply::Type ReplyView::type() const {
  if (reply_ != nullptr) return reply_->type;
  switch (Read(read_)->type) {
    case REDIS_REPLY_STRING: return Reply::Type::kString;
    case REDIS_REPLY_STATUS: return Reply::Type::kStatus;
    case REDIS_REPLY_ERROR: return Reply::Type::kError;
    case REDIS_REPLY_INTEGER: return Reply::Type::kInteger;
    case REDIS_REPLY_ARRAY: return Reply::Type::kArray;
    // Covers nil and also any hiredis type not listed above.
    default: return Reply::Type::kNil;
  }
}

int64_t ReplyView::integer() const { return reply_ != nullptr ? reply_->integer : Read(read_)->integer; }

std::string_view ReplyView::str() const {
  if (reply_ != nullptr) return reply_->str;
  const redisReply* r = Read(read_);
  // Built with the length, so a text with a zero byte inside, such as the three bytes a, 0, b,
  // stays whole.
  return r->str != nullptr ? std::string_view(r->str, r->len) : std::string_view();
}

size_t ReplyView::size() const { return reply_ != nullptr ? reply_->elements.size() : Read(read_)->elements; }

ReplyView ReplyView::operator[](size_t i) const {
  // The caller keeps i below size(); neither branch checks it.
  if (reply_ != nullptr) return ReplyView(reply_->elements[i]);
  return OfRead(Read(read_)->element[i]);
}

namespace parse {

bool OptionalStringViews(const ReplyView& r, std::vector<std::optional<std::string_view>>* out) {
  if (r.type() != Reply::Type::kArray) return false;
  out->clear();
  const size_t n = r.size();
  for (size_t i = 0; i < n; ++i) {
    const ReplyView e = r[i];
    switch (e.type()) {
      case Reply::Type::kNil: out->emplace_back(); break;
      case Reply::Type::kStatus:
      case Reply::Type::kString: out->emplace_back(e.str()); break;
      // Texts read before this element stay in out: for [x, 7] the result is false with x already
      // added.
      default: return false;
    }
  }
  return true;
}

}  // namespace parse
}  // namespace redisdb
