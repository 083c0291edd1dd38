#include "core/media_library/handler.h"

#include <cctype>

#include "core/media_library/face/upload_source.h"
#include "core/role/logic.h"
#include "core/router/request_kit.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/http/multipart.h"
#include "lib/http/request.h"

namespace media_library::handler {

namespace request = router::request;

namespace {

std::string Trimmed(std::string text) {
  auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

std::string Text(const json::object& body, std::string_view key) {
  const json::value* v = body.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

bool ParseCompleteDelete(std::string_view text) {
  if (text.empty()) return false;
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  throw errors::NewResponse(400, 400, nullptr, "彻底删除字段转布尔值失败");
}

MediaLibrary::MediaLibrary(std::shared_ptr<const logic::Library> library, std::shared_ptr<const auth::Auther> tokens,
                           std::shared_ptr<const role::logic::Role> roles, std::string root_user)
    : library_(std::move(library)), tokens_(std::move(tokens)), roles_(std::move(roles)), root_user_(std::move(root_user)) {}

logic::Caller MediaLibrary::CallerOf(const http::Context& c, const std::string& project,
                                     std::initializer_list<std::string_view> fronts) const {
  logic::Caller caller;
  caller.user_id = request::CallerId(c, *tokens_);
  caller.remote_addr = request::ClientIP(c);
  for (std::string_view front : fronts) {
    if (paths::BranchOf(front) != paths::Branch::kBuiltIn) continue;
    caller.admin = roles_ && role::logic::RootOrAdministrator(*roles_, request::Values(c), project, caller.user_id, root_user_);
    break;
  }
  return caller;
}

void MediaLibrary::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, logic::ToJson(library_->Query(project, user, request::Query(c, "catalog"))));
}

void MediaLibrary::Find(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, logic::ToJson(library_->FindByName(project, user, request::Query(c, "name"))));
}

void MediaLibrary::AllFile(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, logic::ToJson(library_->QueryAllFile(project, user, request::Query(c, "category"))));
}

void MediaLibrary::AllDir(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, logic::ToJson(library_->QueryAllDir(project, user)));
}

void MediaLibrary::Upload(http::Context& c) const {
  const std::string catalog = Trimmed(request::Query(c, "catalog"));
  const std::string action = Trimmed(request::Query(c, "action"));
  const std::string project = request::Project(c);
  const logic::Caller caller = CallerOf(c, project, {catalog});
  const UploadedFile up = UploadOf(c);
  json::object answer;
  answer["url"] = library_->Upload(request::Values(c), project, caller, catalog, action, up.name, up.Source());
  http::ResJSON(c, 200, answer);
}

void MediaLibrary::UploadLoading(http::Context& c) const {
  const std::string project = request::Project(c);
  request::CallerId(c, *tokens_);
  const UploadedFile up = UploadOf(c);
  json::object answer;
  answer["url"] = library_->UploadLoading(project, up.Source());
  http::ResJSON(c, 200, answer);
}

void MediaLibrary::MkDir(http::Context& c) const {
  const json::object body = request::RawBodyDoc(c);
  const std::string project = request::Project(c);
  const std::string catalog = Text(body, "catalog");
  const logic::Caller caller = CallerOf(c, project, {Trimmed(catalog)});
  library_->MkDir(request::Values(c), project, caller, catalog, Text(body, "dirName"));
  request::AnswerStatusOK(c);
}

void MediaLibrary::Move(http::Context& c) const {
  const json::object body = request::RawBodyDoc(c);
  const std::string project = request::Project(c);
  const std::string from = Text(body, "oldPath"), to = Text(body, "newPath");
  library_->MoveFile(request::Values(c), project, CallerOf(c, project, {from, to}), from, to);
  request::AnswerStatusOK(c);
}

void MediaLibrary::Rename(http::Context& c) const {
  const json::object body = request::RawBodyDoc(c);
  const std::string project = request::Project(c);
  const std::string from = Text(body, "oldPath"), to = Text(body, "newPath");
  library_->RenameFile(request::Values(c), project, CallerOf(c, project, {from, to}), from, to);
  request::AnswerStatusOK(c);
}

void MediaLibrary::Copy(http::Context& c) const {
  const json::object body = request::RawBodyDoc(c);
  const std::string project = request::Project(c);
  const std::string from = Text(body, "oldPath"), to = Text(body, "newPath");
  library_->CopyFile(request::Values(c), project, CallerOf(c, project, {from, to}), from, to);
  request::AnswerStatusOK(c);
}

void MediaLibrary::Delete(http::Context& c) const {
  const std::string path = request::Query(c, "path");
  const bool complete = ParseCompleteDelete(request::Query(c, "completeDelete"));
  const std::string project = request::Project(c);
  library_->Remove(request::Values(c), project, CallerOf(c, project, {path}), path, complete);
  request::AnswerStatusOK(c);
}

}  // namespace media_library::handler
