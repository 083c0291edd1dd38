/*
 * Keeps the login-limit maps as JSON texts in Redis hashes, one hash per family and project and
 * one field per id. Reads go through GetByDB and DecodeMap, writes through TriggerUpdate, and
 * HashOf names the hash for both, so the two sides cannot drift apart. GetUserInfo reads a
 * separate login hash and treats a missing field as an error, not as empty.
 */
#include "core/auth/login_limit_store.h"

#include <stdexcept>

#include "lib/format/sprintf.h"
#include "lib/naming/store_names.h"
#include "lib/redis/client.h"

namespace auth::store {
namespace {

std::string HashOf(LimitFamily family, const std::string& project) {
  switch (family) {
    case LimitFamily::kAdmin: return naming::CacheHash(project, "loginIPCacheAdmin");
    case LimitFamily::kRole: return naming::CacheHash(project, "loginRoleCache");
    case LimitFamily::kFront: break;
  }
  return naming::CacheHash(project, "loginIPCache");
}

// One value that is not a number rejects the whole map, so callers never get part of it. Fractions
// are cut off: 1700000000.9 becomes 1700000000.
LimitMap DecodeMap(const std::string& text) {
  const json::value v = json::Parse(text);
  if (!v.is_object()) throw std::invalid_argument("登录限制数据不是对象: " + text);
  LimitMap out;
  for (const auto& [k, expiry] : v.as_object()) {
    if (expiry.is_int64()) {
      out[std::string(k)] = expiry.as_int64();
    } else if (expiry.is_uint64()) {
      out[std::string(k)] = static_cast<int64_t>(expiry.as_uint64());
    } else if (expiry.is_double()) {
      out[std::string(k)] = static_cast<int64_t>(expiry.as_double());
    } else {
      throw std::invalid_argument(format::Sprintf("登录限制数据中 %q 的过期时间不是数字", std::string(k)));
    }
  }
  return out;
}

}  // namespace

std::string LoginLimit::GetByDB(LimitFamily family, const std::string& project, const std::string& id) const {
  // The text "{}" stands in for a missing field, so Get decodes it to an empty map without a
  // special case.
  return redis_->HGet(HashOf(family, project), id).value_or("{}");
}

LimitMap LoginLimit::Get(LimitFamily family, const std::string& project, const std::string& id) const {
  return DecodeMap(GetByDB(family, project, id));
}

void LoginLimit::TriggerUpdate(LimitFamily family, const std::string& project, const std::string& id,
                               const LimitMap& entries) const {
  json::object o;
  // An empty map still writes "{}", so the field stays in the hash.
  for (const auto& [k, expiry] : entries) o[k] = expiry;
  const std::string text = json::Marshal(o);
  try {
    redis_->HSet(HashOf(family, project), redisdb::FieldValues{{id, text}});
  } catch (const std::exception& e) {
    throw std::runtime_error(format::Sprintf("更新缓存数据错误, %v", e.what()));
  }
}

json::object LoginLimit::GetUserInfo(const std::string& project, const std::string& user) const {
  const std::optional<std::string> text = redis_->HGet(naming::LoginHash(project), user);
  if (!text) throw redisdb::NilError();
  json::value v = json::Parse(*text);
  if (!v.is_object()) throw std::invalid_argument("登录信息不是对象");
  json::NumbersToDoubles(v);
  return std::move(v.as_object());
}

}  // namespace auth::store
