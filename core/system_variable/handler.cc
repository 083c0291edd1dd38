/*
 * Turns HTTP requests for variables and their workbooks into calls of the logic layer, and the
 * results into replies. A write takes the project from the request, has Writer check the caller
 * and then hands both to the logic, so a refused caller reaches neither the store nor the staging
 * folder. Workbook uploads pass through a staged file whose path the logic reads, while downloads
 * come back as bytes in memory. Refusals leave the handlers as exceptions.
 */
#include "core/system_variable/handler.h"

#include <boost/algorithm/string/trim.hpp>

#include <memory>
#include <stdexcept>

#include "core/router/request_kit.h"
#include "core/system_variable/workbook/workbook_files.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/http/helpers.h"
#include "lib/http/multipart.h"
#include "lib/http/request.h"
#include "lib/util/loose_values.h"
#include "lib/xlsx/staged.h"

namespace system_variable::handler {

namespace request = router::request;

SystemVariable::SystemVariable(std::shared_ptr<const logic::Variables> variables,
                               std::shared_ptr<const auth::Auther> tokens, WriteCheck may_write,
                               std::shared_ptr<const logic::WorkbookDeps> workbooks)
    : variables_(std::move(variables)),
      tokens_(std::move(tokens)),
      may_write_(std::move(may_write)),
      workbooks_(std::move(workbooks)) {}

// The identity comes from the request and its token, the permission from the check given at
// construction. The returned caller goes on to the logic, so the write is made as the user who was
// checked.
logic::Caller SystemVariable::Writer(const http::Context& c, const std::string& project) const {
  logic::Caller caller = request::CallerAs<logic::Caller>(c, *tokens_);
  if (!may_write_(request::Values(c), project, caller.user_id)) throw errors::ErrNoPerm;
  return caller;
}

namespace {

// The name follows "filename=" without quotes, so it has to come in a form the header can carry,
// as the query-escaped names of the logic's workbooks do.
void AnswerWorkbook(http::Context& c, logic::WorkbookFile file) {
  request::SetHeader(c, "Content-Disposition", "attachment; filename=" + file.name);
  request::SetHeader(c, "Content-Transfer-Encoding", "binary");
  request::SetHeader(c, "Cache-Control", "no-cache");
  request::AnswerData(c, 200, "application/octet-stream", std::move(file.content));
}

}  // namespace

void SystemVariable::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  // Read once for both forms, so sort, limit and projection shape the workbook just as they do the
  // list.
  logic::Page page = variables_->Query(request::Values(c), project, request::QueryOptionOf(c));
  if (request::Query(c, "format") == "xls") return AnswerWorkbook(c, logic::ExportWorkbook(StagingFolder(), page.docs));
  request::AnswerList(c, page.count, std::move(page.docs));
}

void SystemVariable::ImportTemplate(http::Context& c) const { AnswerWorkbook(c, logic::ImportTemplate(StagingFolder())); }

void SystemVariable::UpdateTemplate(http::Context& c) const { AnswerWorkbook(c, logic::UpdateTemplate(StagingFolder())); }

// Without workbook dependencies the downloads still have a folder, the default one, while the two
// imports answer 501.
std::string SystemVariable::StagingFolder() const {
  return workbooks_ ? workbooks_->folder : logic::WorkbookDeps().folder;
}

// An unknown id is no error: the reply is 200 with an empty object.
void SystemVariable::Get(http::Context& c) const {
  http::ResJSON(c, 200, variables_->Get(request::Values(c), request::Project(c), request::Param(c)));
}

void SystemVariable::Create(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const std::string project = request::Project(c);
  const logic::Caller caller = Writer(c, project);
  const json::object stored = variables_->Create(request::Values(c), project, caller, std::move(doc));
  // The id is taken from the stored document, as a body without an id gets one on the way.
  request::AnswerInserted(c, stored.at("id"));
}

void SystemVariable::Update(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  // Works on the document in place, so it has to run before the move; Replace passes the body on
  // as it was read.
  util::loose::NestingUpdateMerge(&doc);
  const std::string project = request::Project(c);
  const logic::Caller caller = Writer(c, project);
  variables_->Update(request::Values(c), project, caller, request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void SystemVariable::Replace(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const std::string project = request::Project(c);
  const logic::Caller caller = Writer(c, project);
  variables_->Replace(request::Values(c), project, caller, request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void SystemVariable::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  const logic::Caller caller = Writer(c, project);
  variables_->Delete(request::Values(c), project, caller, request::Param(c));
  request::AnswerStatusOK(c);
}

namespace {

// The uploaded workbook ("file"), staged; a missing part is 400.
std::unique_ptr<xlsx::Staged> StagedUpload(http::Context& c, const xlsx::Limits& limits, const std::string& folder) {
  const http::FormFile* file = errors::WithCodeOn<std::invalid_argument>(
      errors::codes::kBadRequest, [&] { return request::RawRequest(c).Form().File("file"); });
  if (file == nullptr) throw errors::New400Response(errors::codes::kBadRequest, "缺少上传文件file");
  // Checked before ReadAll, so an upload over the limit is not written to the staging folder. A
  // size equal to the limit passes: with a limit of 65536, 65536 bytes go through and 81924 are
  // refused.
  if (file->size() > limits.upload_bytes) throw errors::NewResponse(400, 400, nullptr, "工作簿超过上传大小限制");
  return std::make_unique<xlsx::Staged>(folder, file->ReadAll());
}

}  // namespace

void SystemVariable::ImportExcel(http::Context& c) const {
  // Comes first because workbooks_ may be null and is dereferenced below.
  if (!workbooks_) throw errors::NewResponse(501, 501, nullptr, "工作簿导入不可用");
  const std::string project = request::Project(c);
  const std::string not_skip = boost::algorithm::trim_copy(request::Param(c, "notSkip"));
  const logic::Caller caller = Writer(c, project);
  // Kept to the end of the handler: the logic gets just the path, and the staged file goes when
  // this object does.
  auto staged = StagedUpload(c, workbooks_->limits, workbooks_->folder);
  http::ResJSON(c, 200, logic::ImportExcel(*workbooks_, request::Values(c), project, caller, not_skip, staged->path()));
}

void SystemVariable::UpdateExcel(http::Context& c) const {
  if (!workbooks_) throw errors::NewResponse(501, 501, nullptr, "工作簿导入不可用");
  const std::string project = request::Project(c);
  const logic::Caller caller = Writer(c, project);
  auto staged = StagedUpload(c, workbooks_->limits, workbooks_->folder);
  http::ResJSON(c, 200, logic::UpdateExcel(*workbooks_, request::Values(c), project, caller, staged->path()));
}

}  // namespace system_variable::handler
