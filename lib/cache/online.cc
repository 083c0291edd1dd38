#include "lib/cache/online.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>

#include "lib/cache/keys.h"
#include "lib/entity/model_records.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/naming/store_names.h"

namespace cache {
namespace {

std::string OnlineKey(std::string_view project, std::string_view table) {
  return naming::OnlineHash(project, table);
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
// integers, read straight into `storage` and shaped there: lists of states are read in
// bulk. Anything else (decimals, other types, bad text) is left to the generic reader,
// which converts or refuses it.
// One parser for a whole list: its temporaries stay in a buffer of its own between states.
class StateParser {
 public:
  explicit StateParser(boost::json::storage_ptr storage)
      : storage_(std::move(storage)), parser_({}, {}, temporaries_, sizeof temporaries_) {}

  std::optional<json::value> Parse(std::string_view text) {
    parser_.reset(storage_);
    boost::json::error_code ec;
    parser_.write(text.data(), text.size(), ec);
    if (ec) return std::nullopt;
    return parser_.release();
  }
  const boost::json::storage_ptr& storage() const { return storage_; }

 private:
  boost::json::storage_ptr storage_;
  unsigned char temporaries_[1024];
  boost::json::parser parser_;
};

std::optional<json::object> PlainState(std::string_view text, StateParser& parser) {
  std::optional<json::value> parsed = parser.Parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json::value& v = *parsed;
  json::object& in = v.get_object();
  for (const auto& member : in) {
    if (member.value().is_double()) return std::nullopt;  // read exactly by the generic reader
  }
  // As stored by the device connections: the state itself, nothing to copy.
  static constexpr std::string_view kMembers[] = {"id", "tableId", "connectTime", "timeoutTime"};
  if (in.size() == 4) {
    size_t i = 0;
    for (const auto& member : in) {
      const bool text_member = i < 2;
      if (member.key() != kMembers[i] || !(text_member ? member.value().is_string() : member.value().is_int64())) break;
      ++i;
    }
    if (i == 4) return std::move(in);
  }
  json::object out(4, parser.storage());
  if (PlainText(in, "id", out) && PlainText(in, "tableId", out) && PlainInt(in, "connectTime", out) &&
      PlainInt(in, "timeoutTime", out)) {
    return out;
  }
  return std::nullopt;
}

json::object OnlineOf(const std::string& id, const std::optional<std::string>& stored, StateParser& parser) {
  if (stored) {
    if (auto plain = PlainState(*stored, parser)) return std::move(*plain);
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
  StateParser parser({});
  return OnlineOf(field, stored, parser);
}

std::vector<json::object> GetOnlineByList(const ctx::Context&, redisdb::Client& redis, std::string_view project,
                                          const std::vector<json::object>& list) {
  // Lists mostly hold the records of one model: each run of one model's elements is one
  // HMGET (of at most kFieldsPerRead fields), all of them in one pipeline.
  constexpr size_t kFieldsPerRead = 1000;
  struct Read {
    size_t first = 0;
    std::vector<std::string> fields;
    redisdb::Queued<std::vector<std::optional<std::string>>> reply;
  };
  std::vector<std::string> ids;
  ids.reserve(list.size());
  std::vector<Read> reads;
  auto p = redis.Pipeline();
  std::string table, key;
  auto send = [&] {
    if (!reads.empty() && !reads.back().reply) reads.back().reply = p.HMGet(key, std::move(reads.back().fields));
  };
  for (const json::object& element : list) {
    ids.push_back(TextOf(element, "id"));
    std::string element_table = TextOf(element, "tableId");
    if (reads.empty() || element_table != table || reads.back().fields.size() == kFieldsPerRead) {
      send();
      if (key.empty() || element_table != table) {
        table = std::move(element_table);
        key = OnlineKey(project, table);
      }
      reads.push_back(Read{ids.size() - 1, {}, nullptr});
    }
    reads.back().fields.push_back(ids.back());
  }
  send();
  if (p.Len() > 0) {
    try {
      p.Exec();
    } catch (const std::exception&) {
      // Each reply keeps its own outcome; the first failure in list order is answered below.
    }
  }
  // The plain states are decoded once, into one arena the answer holds.
  StateParser parser(boost::json::make_shared_resource<boost::json::monotonic_resource>(list.size() * 256));
  std::vector<json::object> states;
  states.reserve(list.size());
  for (const Read& read : reads) {
    const std::vector<std::optional<std::string>>* stored = nullptr;
    try {
      stored = &read.reply->Value();
    } catch (const std::exception& e) {
      ThrowReadFailure(e);
    }
    for (size_t i = 0; i < stored->size() && read.first + i < ids.size(); ++i) {
      states.push_back(OnlineOf(ids[read.first + i], (*stored)[i], parser));
    }
  }
  if (states.size() != list.size()) throw errors::New("查询内存数据库错误,HMGET answered fewer fields than asked");
  return states;
}

}  // namespace cache
