/*
 * Answers the log routes over HTTP: a method takes the project, the caller and the option or
 * document from the request, hands them to entries_ and writes the result. Reads, lists and
 * exports pass the caller's id down, so what that caller may see is settled there. The three
 * rewrites pass RequireAdministrator before they touch an entry, and Create limits what an
 * ordinary caller can claim. The type catalogue needs neither project nor token.
 */
#include "core/oplog/entries/handler.h"

#include "core/oplog/entries/log_types.h"
#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/http/stream.h"
#include "lib/util/loose_values.h"

namespace oplog::handler {

namespace request = router::request;

namespace {

json::object EntryDocOf(json::value body) {
  return request::KindDocOf(std::move(body), entity::LogSchema(), {"departmentIds", "department"});
}

}  // namespace

// The test is the one for unrestricted reading: a caller who reads everything may also rewrite. It
// throws otherwise, so it has to stand before the change it guards.
void Log::RequireAdministrator(const http::Context& c, const std::string& project) const {
  const std::string user_id = request::CallerId(c, *tokens_);
  if (!entries_->ReadsEverything(request::Values(c), project, user_id)) throw errors::ErrNoPerm;
}

void Log::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, entries_->Get(request::Values(c), project, user_id, request::Param(c)));
}

void Log::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  db::QueryOption option = request::QueryOptionOf(c);  // a bad option is 400 before the token
  const std::string user_id = request::CallerId(c, *tokens_);
  logic::LogList list = entries_->Query(request::Values(c), project, user_id, &option);
  request::AnswerList(c, list.count, std::move(list.entries));
}

void Log::Export(http::Context& c) const {
  const std::string project = request::Project(c);
  db::QueryOption option = request::QueryOptionOf(c);
  const request::Caller caller = request::CallerOf(c, *tokens_);
  logic::ExportFile file = entries_->Export(request::Values(c), project, caller.remote_addr, caller.user_id,
                                            request::Param(c, "type"), std::move(option));
  // The name is known only after the export has succeeded; a throw above leaves these headers
  // unset.
  request::SetHeader(c, "Content-Disposition", "attachment; filename=" + file.name);
  request::SetHeader(c, "Content-Transfer-Encoding", "binary");
  request::SetHeader(c, "Cache-Control", "no-cache");
  // Sent from its staged file piece by piece; the file goes once the answer is done.
  http::AnswerFile(c, "application/octet-stream", file.file->path(), [staged = file.file](bool) mutable { staged.reset(); });
}

void Log::Create(http::Context& c) const {
  json::object doc = EntryDocOf(request::Body(c));
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  // Only the root user and the service's own verified identities write entries
  // in another user's name or with a time of their own.
  if (!entries_->IsRoot(user_id) && auth::GetRequestType(c) != "service") {
    // Replaces the whole user object, so another user named in the body is dropped.
    doc["user"] = {{"id", user_id}};
    doc.erase("time");
  }
  entries_->Create(request::Values(c), project, request::ClientIP(c), user_id, doc);
  // The id is read after entries_->Create, which fills it in when the body had none.
  request::AnswerInserted(c, doc.at("id"));
}

void Log::Update(http::Context& c) const {
  json::value body = request::Body(c);
  // Works on the raw body, so it has to run before EntryDocOf takes the body by move.
  if (body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
  json::object doc = EntryDocOf(std::move(body));
  const std::string project = request::Project(c);
  RequireAdministrator(c, project);
  entries_->Update(request::Values(c), project, request::Param(c), std::move(doc));
  http::ResOK(c);
}

void Log::Replace(http::Context& c) const {
  // Unlike Update, no merge comes first: the document is written whole, and a column it omits
  // loses its old value.
  json::object doc = EntryDocOf(request::Body(c));
  const std::string project = request::Project(c);
  RequireAdministrator(c, project);
  entries_->Replace(request::Values(c), project, request::Param(c), std::move(doc));
  http::ResOK(c);
}

void Log::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  RequireAdministrator(c, project);
  entries_->Delete(request::Values(c), project, request::Param(c));
  http::ResOK(c);
}

void Log::GetLogType(http::Context& c) const {
  http::ResJSON(c, 200, json::Parse(logic::LogTypeCatalogue()));
}

}  // namespace oplog::handler
