#include "lib/cache/online.h"

#include "lib/cache/keys.h"
#include "lib/entity/model_records.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace cache {
namespace {

std::string OnlineKey(std::string_view project, std::string_view table) {
  return GetKey({project, table, "dataOnline"});
}

json::object OnlineOf(const std::string& id, const std::optional<std::string>& stored) {
  if (!stored) {
    json::object state = entity::OnlineStatus().Zero();
    state["id"] = id;
    return state;
  }
  try {
    return entity::OnlineStatus().Normalize(json::Parse(*stored));
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("解析内存数据库数据错误,%s", e.what()));
  }
}

[[noreturn]] void ThrowReadFailure(const std::exception& e) {
  throw errors::New(format::Sprintf("查询内存数据库错误,%s", e.what()));
}

std::string TextOf(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v ? IdText(*v) : std::string();
}

}  // namespace

json::object GetOnline(const ctx::Context&, redisdb::Client& redis, std::string_view project, std::string_view table,
                       const json::value& id) {
  const std::string field = IdText(id);
  std::optional<std::string> stored;
  try {
    stored = redis.HGet(OnlineKey(project, table), field);
  } catch (const std::exception& e) {
    ThrowReadFailure(e);
  }
  return OnlineOf(field, stored);
}

std::vector<json::object> GetOnlineByList(const ctx::Context&, redisdb::Client& redis, std::string_view project,
                                          const std::vector<json::object>& list) {
  std::vector<std::string> ids;
  std::vector<redisdb::Queued<std::optional<std::string>>> replies;
  ids.reserve(list.size());
  replies.reserve(list.size());
  auto p = redis.Pipeline();
  // Lists mostly hold the records of one model: its key is made once per run of elements.
  std::string table, key;
  for (const json::object& element : list) {
    ids.push_back(TextOf(element, "id"));
    std::string element_table = TextOf(element, "tableId");
    if (key.empty() || element_table != table) {
      table = std::move(element_table);
      key = OnlineKey(project, table);
    }
    replies.push_back(p.HGet(key, ids.back()));
  }
  if (p.Len() > 0) {
    try {
      p.Exec();
    } catch (const std::exception&) {
      // Each reply keeps its own outcome; the first failure in list order is answered below.
    }
  }
  std::vector<json::object> states;
  states.reserve(list.size());
  for (size_t i = 0; i < replies.size(); ++i) {
    const std::optional<std::string>* stored = nullptr;
    try {
      stored = &replies[i]->Value();
    } catch (const std::exception& e) {
      ThrowReadFailure(e);
    }
    states.push_back(OnlineOf(ids[i], *stored));
  }
  return states;
}

}  // namespace cache
