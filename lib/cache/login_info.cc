/*
 * Keeps each user's login information as JSON text in one field of a project's Redis hash.
 * SetLogin marshals before it touches Redis, so a value that cannot be marshalled leaves the
 * stored field as it was; GetLogin reverses this with an HGET and a parse.
 */
#include "lib/cache/login_info.h"

#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/naming/store_names.h"

namespace cache {
namespace {
std::string LoginKey(std::string_view project) { return naming::CacheHash(project, "loginInfo"); }
}  // namespace

void SetLogin(const ctx::Context&, redisdb::Client& redis, std::string_view project, std::string_view user_id,
              const json::value& value) {
  std::string text;
  try {
    text = json::Marshal(value);
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("序列化数据错误, %v", e));
  }
  bool ok = false;
  try {
    ok = redis.HMSet(LoginKey(project), redisdb::FieldValues{{std::string(user_id), text}});
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("更新缓存数据错误, %v", e));
  }
  if (!ok) throw errors::New("保存数据未成功");
}

json::object GetLogin(const ctx::Context&, redisdb::Client& redis, std::string_view project, std::string_view user_id) {
  std::optional<std::string> stored;
  try {
    stored = redis.HGet(LoginKey(project), std::string(user_id));
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("查询内存数据库错误,%s", e.what()));
  }
  if (!stored) return {};
  try {
    json::value v = json::Parse(*stored);
    // A stored JSON null counts as no login information.
    if (v.is_null()) return {};
    // Thrown inside the try, so that stored text such as [1] or 5 is reported with the same prefix
    // as text that does not parse.
    if (!v.is_object()) throw std::invalid_argument("login information is not an object");
    return std::move(v.get_object());
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("解析内存数据库数据错误,%s", e.what()));
  }
}

}  // namespace cache
