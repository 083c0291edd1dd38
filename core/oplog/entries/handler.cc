#include "core/oplog/entries/handler.h"

#include "core/oplog/entries/log_types.h"
#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/http/stream.h"
#include "lib/util/loose_values.h"

namespace oplog::handler {

namespace {

json::object EntryDocOf(json::value body) {
  return router::request::KindDocOf(std::move(body), entity::LogSchema(), {"departmentIds", "department"});
}

}  // namespace

void Log::RequireAdministrator(const http::Context& c, const std::string& project) const {
  const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
  if (!entries_->ReadsEverything(c.Values(), project, user_id)) throw errors::ErrNoPerm;
}

void Log::Get(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
  http::ResJSON(c, 200, entries_->Get(c.Values(), project, user_id, c.Param("id")));
}

void Log::Query(http::Context& c) const {
  const std::string project = router::request::Project(c);
  db::QueryOption option = router::request::QueryOptionOf(c);  // a bad option is 400 before the token
  const std::string user_id = router::request::CallerId(c, *tokens_);
  logic::LogList list = entries_->Query(c.Values(), project, user_id, &option);
  router::request::AnswerList(c, list.count, std::move(list.entries));
}

void Log::Export(http::Context& c) const {
  const std::string project = router::request::Project(c);
  db::QueryOption option = router::request::QueryOptionOf(c);
  const router::request::Caller caller = router::request::CallerOf(c, *tokens_);
  logic::ExportFile file = entries_->Export(c.Values(), project, caller.remote_addr, caller.user_id,
                                            router::request::Param(c, "type"), std::move(option));
  c.Header("Content-Disposition", "attachment; filename=" + file.name);
  c.Header("Content-Transfer-Encoding", "binary");
  c.Header("Cache-Control", "no-cache");
  // Sent from its staged file piece by piece; the file goes once the answer is done.
  http::AnswerFile(c, "application/octet-stream", file.file->path(), [staged = file.file](bool) mutable { staged.reset(); });
}

void Log::Create(http::Context& c) const {
  json::object doc = EntryDocOf(http::ParseJSON(c));
  const std::string project = http::GetProjectID(c);
  const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
  // Only the root user and the service's own verified identities write entries
  // in another user's name or with a time of their own.
  if (!entries_->IsRoot(user_id) && auth::GetRequestType(c) != "service") {
    doc["user"] = {{"id", user_id}};
    doc.erase("time");
  }
  entries_->Create(c.Values(), project, c.ClientIP(), user_id, doc);
  http::ResJSON(c, 200, json::object{{"InsertedID", doc.at("id")}});
}

void Log::Update(http::Context& c) const {
  json::value body = http::ParseJSON(c);
  if (body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
  json::object doc = EntryDocOf(std::move(body));
  const std::string project = http::GetProjectID(c);
  RequireAdministrator(c, project);
  entries_->Update(c.Values(), project, c.Param("id"), std::move(doc));
  http::ResOK(c);
}

void Log::Replace(http::Context& c) const {
  json::object doc = EntryDocOf(http::ParseJSON(c));
  const std::string project = http::GetProjectID(c);
  RequireAdministrator(c, project);
  entries_->Replace(c.Values(), project, c.Param("id"), std::move(doc));
  http::ResOK(c);
}

void Log::Delete(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  RequireAdministrator(c, project);
  entries_->Delete(c.Values(), project, c.Param("id"));
  http::ResOK(c);
}

void Log::GetLogType(http::Context& c) const {
  http::ResJSON(c, 200, json::Parse(logic::LogTypeCatalogue()));
}

}  // namespace oplog::handler
