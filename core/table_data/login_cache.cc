/*
 * Keeps login information as JSON text in one Redis hash per project, with the user id as the
 * field. Reading parses the text back into an object, and writing replaces that user's field.
 * Failures of Redis and of the JSON conversion are rethrown as std::runtime_error with a message
 * for the step that failed, while an absent entry is an ordinary result.
 */
#include "core/table_data/login_cache.h"

#include <stdexcept>

#include "lib/format/sprintf.h"
#include "lib/redis/client.h"

namespace table_data::store {

namespace {

// PermissionTest::TearDown spells out the same key to delete it, so the two must change together.
std::string Key(const std::string& project) { return project + ":loginInfo"; }

class RedisLoginCache : public logic::LoginCache {
 public:
  explicit RedisLoginCache(std::shared_ptr<redisdb::Client> redis) : redis_(std::move(redis)) {}

  json::object GetLogin(const ctx::Context&, const std::string& project, const std::string& user_id) const override {
    std::optional<std::string> text;
    try {
      text = redis_->HGet(Key(project), user_id);
    } catch (const std::exception& e) {
      throw std::runtime_error(format::Sprintf("查询内存数据库错误,%s", e.what()));
    }
    // A user without an entry gets an empty object, the same answer as a stored "{}".
    if (!text) return {};
    try {
      json::value v = json::Parse(*text);
      // Thrown inside the try, so valid JSON of another kind, such as "[]", is reported with the
      // same parse error as broken text.
      if (!v.is_object()) throw std::invalid_argument("not an object");
      return std::move(v.get_object());
    } catch (const std::exception& e) {
      throw std::runtime_error(format::Sprintf("解析内存数据库数据错误,%s", e.what()));
    }
  }

  void SetLogin(const ctx::Context&, const std::string& project, const std::string& user_id,
                const json::object& info) const override {
    std::string text;
    try {
      text = json::Marshal(info);
    } catch (const std::exception& e) {
      throw std::runtime_error(format::Sprintf("序列化数据错误, %v", e.what()));
    }
    try {
      redis_->HSet(Key(project), std::vector<std::pair<std::string, std::string>>{{user_id, text}});
    } catch (const std::exception& e) {
      throw std::runtime_error(format::Sprintf("更新缓存数据错误, %v", e.what()));
    }
  }

 private:
  std::shared_ptr<redisdb::Client> redis_;
};

}  // namespace

std::shared_ptr<logic::LoginCache> NewRedisLoginCache(std::shared_ptr<redisdb::Client> redis) {
  return std::make_shared<RedisLoginCache>(std::move(redis));
}

}  // namespace table_data::store
