#include "lib/cache/online.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include "lib/cache/keys.h"
#include "lib/entity/model_records.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace cache {
namespace {

std::string OnlineKey(std::string_view project, std::string_view table) {
  return GetKey({project, table, "dataOnline"});
}

// A text member of a plain state: absent or null reads as "".
bool PlainText(const json::object& in, std::string_view key, json::object& out) {
  const json::value* v = in.if_contains(key);
  if (v == nullptr || v->is_null()) {
    out.emplace(key, "");
  } else if (v->is_string()) {
    out.emplace(key, v->get_string());
  } else {
    return false;
  }
  return true;
}

// An integer member of a plain state: absent or null reads as 0.
bool PlainInt(const json::object& in, std::string_view key, json::object& out) {
  const json::value* v = in.if_contains(key);
  if (v == nullptr || v->is_null()) {
    out.emplace(key, 0);
  } else if (v->is_int64()) {
    out.emplace(key, v->get_int64());
  } else {
    return false;
  }
  return true;
}

// The form the device connections store, an object whose state members are texts and
// integers, read in a stack arena and shaped directly: lists of states are read in bulk.
// Anything else (decimals, other types, bad text) is left to the generic reader, which
// converts or refuses it.
std::optional<json::object> PlainState(std::string_view text) {
  unsigned char buffer[2048];
  boost::json::monotonic_resource arena(buffer, sizeof buffer);
  boost::json::error_code ec;
  const json::value v = boost::json::parse(text, ec, &arena);
  if (ec || !v.is_object()) return std::nullopt;
  const json::object& in = v.get_object();
  for (const auto& member : in) {
    if (member.value().is_double()) return std::nullopt;  // read exactly by the generic reader
  }
  json::object out(4);
  if (PlainText(in, "id", out) && PlainText(in, "tableId", out) && PlainInt(in, "connectTime", out) &&
      PlainInt(in, "timeoutTime", out)) {
    return out;
  }
  return std::nullopt;
}

json::object OnlineOf(const std::string& id, const std::optional<std::string>& stored) {
  if (stored) {
    if (auto plain = PlainState(*stored)) return std::move(*plain);
  }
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
