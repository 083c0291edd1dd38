#include "core/record/write/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"

namespace record::write::handler {

namespace {

using router::request::Answer;

constexpr std::string_view kMany = "/many";
constexpr std::string_view kChange = "/change/";

void AnswerCount(http::Context& c, int64_t n) {
  c.Header("Count", std::to_string(n));
  http::ResJSON(c, 200, json::object{{"count", n}});
}

// The query parameter "query" as a condition document; with `required` an absent one
// fails as an empty text does not decode.
json::object FilterOf(const http::Context& c, bool required) {
  const std::string text = c.Query("query");
  if (text.empty() && !required) return {};
  json::value v = json::Parse(text);
  if (!v.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  return std::move(v.get_object());
}

}  // namespace

TableData::TableData(std::shared_ptr<const logic::Records> records, std::shared_ptr<const auth::Auther> tokens)
    : records_(std::move(records)), tokens_(std::move(tokens)) {}

logic::InputParam TableData::InputOf(http::Context& c, bool body) const {
  logic::InputParam in;
  in.project = http::GetProjectID(c);
  in.user_id = auth::RequestCaller(c, *tokens_).user_id;
  in.remote_addr = c.ClientIP();
  in.request_type = auth::GetRequestType(c);
  in.table_id = c.Param("table");
  if (!body) return in;
  json::value doc = http::ParseJSON(c);
  if (!doc.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  in.doc = std::move(doc.get_object());
  return in;
}

void TableData::Create(http::Context& c) const {
  Answer(c, [&] {
    logic::InputParam in = InputOf(c);
    if (!in.doc.contains("id")) in.doc["id"] = crypto::NewObjectID();
    http::ResJSON(c, 200, records_->Create(c.Values(), in));
  });
}

void TableData::SaveMany(http::Context& c) const {
  Answer(c, [&] {
    json::value body = http::ParseJSON(c);
    if (!body.is_array()) throw errors::New400Response(100020001, "解析请求参数发生错误");
    logic::InputParam in = InputOf(c, false);
    for (auto& e : body.get_array()) {
      if (!e.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
      json::object& doc = e.get_object();
      if (!doc.contains("id")) doc["id"] = crypto::NewObjectID();
      in.docs.push_back(std::move(doc));
    }
    http::ResJSON(c, 200, records_->SaveMany(c.Values(), in));
  });
}

void TableData::Replace(http::Context& c) const {
  Answer(c, [&] {
    logic::InputParam in = InputOf(c);
    in.id = c.Param("id");
    records_->Replace(c.Values(), in);
    http::ResOK(c);
  });
}

void TableData::Delete(http::Context& c) const {
  Answer(c, [&] {
    logic::InputParam in = InputOf(c, false);
    in.id = c.Param("id");
    in.archive = c.Query("archive") == "true";
    in.attachment = c.Query("attachment") == "true";
    records_->Delete(c.Values(), in);
    http::ResOK(c);
  });
}

void TableData::DeleteMany(http::Context& c) const {
  Answer(c, [&] {
    db::QueryOption option;
    option.filter = FilterOf(c, false);
    const logic::InputParam in = InputOf(c, false);
    AnswerCount(c, records_->DeleteMany(c.Values(), in.project, in.table_id, in.user_id, std::move(option)));
  });
}

void TableData::Drop(http::Context& c) const {
  Answer(c, [&] {
    const logic::InputParam in = InputOf(c, false);
    records_->Drop(c.Values(), in.project, in.table_id);
    http::ResOK(c);
  });
}

void TableData::CheckAdd(http::Context& c) const {
  Answer(c, [&] {
    const logic::InputParam in = InputOf(c, false);
    json::object answer = records_->CheckAdd(c.Values(), in.project, in.table_id, in.user_id);
    c.Header("Count", "0");
    http::ResJSON(c, 200, answer);
  });
}

void TableData::Patch(http::Context& c) const {
  const std::string target = c.Param("id");
  if (target == kMany) return UpdateMany(c);
  if (target.starts_with(kChange)) return Change(c, target.substr(kChange.size()));
  Answer(c, [&] {
    logic::InputParam in = InputOf(c);
    in.id = target.starts_with('/') ? target.substr(1) : target;
    records_->Update(c.Values(), in);
    http::ResOK(c);
  });
}

void TableData::UpdateMany(http::Context& c) const {
  Answer(c, [&] {
    logic::InputParam in = InputOf(c);
    in.query.filter = FilterOf(c, true);
    in.remote_addr.clear();
    in.request_type.clear();
    AnswerCount(c, records_->UpdateMany(c.Values(), in));
  });
}

void TableData::Change(http::Context& c, std::string id) const {
  Answer(c, [&] {
    const logic::InputParam in = InputOf(c);
    records_->Change(c.Values(), in.project, in.table_id, id, in.user_id, in.doc);
    http::ResOK(c);
  });
}

}  // namespace record::write::handler
