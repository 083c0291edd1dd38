#include "core/record/write/handler.h"

#include "core/router/request_kit.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"

namespace record::write::handler {

namespace request = router::request;

namespace {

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
  return request::DocOf(json::Parse(text));
}

}  // namespace

TableData::TableData(std::shared_ptr<const logic::Records> records, std::shared_ptr<const auth::Auther> tokens)
    : records_(std::move(records)), tokens_(std::move(tokens)) {}

logic::InputParam TableData::InputOf(http::Context& c, bool body) const {
  logic::InputParam in;
  in.project = request::Project(c);
  request::Caller caller = request::CallerOf(c, *tokens_);
  in.user_id = std::move(caller.user_id);
  in.remote_addr = std::move(caller.remote_addr);
  in.request_type = std::move(caller.request_type);
  in.table_id = request::Param(c, "table");
  if (body) in.doc = request::BodyDoc(c);
  return in;
}

void TableData::Create(http::Context& c) const {
  logic::InputParam in = InputOf(c);
  if (!in.doc.contains("id")) in.doc["id"] = crypto::NewObjectID();
  http::ResJSON(c, 200, records_->Create(c.Values(), in));
}

void TableData::SaveMany(http::Context& c) const {
  json::value body = request::Body(c);
  if (!body.is_array()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  logic::InputParam in = InputOf(c, false);
  for (auto& e : body.get_array()) {
    json::object doc = request::DocOf(std::move(e));
    if (!doc.contains("id")) doc["id"] = crypto::NewObjectID();
    in.docs.push_back(std::move(doc));
  }
  http::ResJSON(c, 200, records_->SaveMany(c.Values(), in));
}

void TableData::Replace(http::Context& c) const {
  logic::InputParam in = InputOf(c);
  in.id = request::Param(c);
  records_->Replace(c.Values(), in);
  request::AnswerStatusOK(c);
}

void TableData::Delete(http::Context& c) const {
  logic::InputParam in = InputOf(c, false);
  in.id = request::Param(c);
  in.archive = c.Query("archive") == "true";
  in.attachment = c.Query("attachment") == "true";
  records_->Delete(c.Values(), in);
  request::AnswerStatusOK(c);
}

void TableData::DeleteMany(http::Context& c) const {
  db::QueryOption option;
  option.filter = FilterOf(c, false);
  const logic::InputParam in = InputOf(c, false);
  AnswerCount(c, records_->DeleteMany(c.Values(), in.project, in.table_id, in.user_id, std::move(option)));
}

void TableData::Drop(http::Context& c) const {
  const logic::InputParam in = InputOf(c, false);
  records_->Drop(c.Values(), in.project, in.table_id);
  request::AnswerStatusOK(c);
}

void TableData::CheckAdd(http::Context& c) const {
  const logic::InputParam in = InputOf(c, false);
  const json::object answer = records_->CheckAdd(c.Values(), in.project, in.table_id, in.user_id);
  c.Header("Count", "0");
  http::ResJSON(c, 200, answer);
}

void TableData::Patch(http::Context& c) const {
  const std::string target = request::Param(c);
  if (target == kMany) return UpdateMany(c);
  if (target.starts_with(kChange)) return Change(c, target.substr(kChange.size()));
  logic::InputParam in = InputOf(c);
  in.id = target.starts_with('/') ? target.substr(1) : target;
  records_->Update(c.Values(), in);
  request::AnswerStatusOK(c);
}

void TableData::UpdateMany(http::Context& c) const {
  logic::InputParam in = InputOf(c);
  in.query.filter = FilterOf(c, true);
  in.remote_addr.clear();
  in.request_type.clear();
  AnswerCount(c, records_->UpdateMany(c.Values(), in));
}

void TableData::Change(http::Context& c, const std::string& id) const {
  const logic::InputParam in = InputOf(c);
  records_->Change(c.Values(), in.project, in.table_id, id, in.user_id, in.doc);
  request::AnswerStatusOK(c);
}

}  // namespace record::write::handler
