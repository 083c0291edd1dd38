/*
 * Turns HTTP requests on per-asset records into calls on the record logic and the search, and
 * writes their results as the answer. A handler collects the caller, the path id and the body or
 * form, and leaves rights and merging to the logic. Failures travel as exceptions; the one kind
 * turned into a normal answer is a search on a column the records lack, which gives an empty list.
 * The workbook upload also puts a file on disk, which lives only as long as the call.
 */
#include "core/table_record/handler.h"

#include <boost/algorithm/string/trim.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>

#include "core/record/errors.h"
#include "core/router/request_kit.h"
#include "core/table_record/errors.h"
#include "lib/crypto/random_id.h"
#include "lib/db/error_class.h"
#include "lib/errors/codes.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/http/helpers.h"
#include "lib/http/multipart.h"
#include "lib/http/request.h"
#include "lib/xlsx/staged.h"

namespace table_record::handler {

namespace request = router::request;

namespace {

// Where uploads are staged: the file server's folder of workbooks.
constexpr const char* kStagingFolder = "fileServer/excel";

}  // namespace

TableRecord::TableRecord(std::shared_ptr<const logic::TableRecords> records, std::shared_ptr<const auth::Auther> tokens,
                         xlsx::Limits limits, std::shared_ptr<const logic::Search> search)
    : records_(std::move(records)), tokens_(std::move(tokens)), limits_(limits), search_(std::move(search)) {}

void TableRecord::Query(http::Context& c) const {
  db::QueryOption option = request::QueryOptionOf(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  // The search is an optional constructor argument; without one this route answers 501 while the
  // others work as usual.
  if (!search_) throw errors::NewResponse(501, 501, nullptr, "表记录查询尚未提供");
  logic::Found found;
  try {
    found = search_->QueryV2(request::Values(c), request::Project(c), request::Query(c, "archive"), user_id, option);
  } catch (const std::exception& e) {
    // A column the records do not have yet (every engine's wording): nothing can match it.
    const std::string text = errors::Text(std::current_exception());
    const bool lacks_column = text.find("does not exist") != std::string::npos ||
                              text.find("Unknown column") != std::string::npos ||
                              db::CheckColumnErr(std::current_exception());
    // Any other failure goes on unchanged, so a broken search is not mistaken for one without
    // matches.
    if (!lacks_column) throw;
    logger::Errorf("表记录配置查询结果时出现缺少字段错误 %s", text);
    found = {};
  }
  request::AnswerList(c, found.count, std::move(found.records));
}

logic::Caller TableRecord::CallerOf(const http::Context& c) const {
  const request::Caller caller = request::CallerOf(c, *tokens_);
  return logic::Caller{request::Project(c), caller.user_id, caller.remote_addr, caller.request_type};
}

void TableRecord::Get(http::Context& c) const {
  const logic::Caller who = CallerOf(c);
  // Only the exact text "true" selects the archived copy; anything else, or no value, reads the
  // live record.
  const bool archive = request::Query(c, "archive") == "true";
  http::ResJSON(c, 200, records_->Get(request::Values(c), who, archive, request::Param(c)));
}

void TableRecord::Create(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const logic::Caller who = CallerOf(c);
  // An id sent by the client is kept. The id in the answer can still be another one, because a
  // model and asset pair that already has a record is updated in place.
  if (!doc.contains("id")) doc["id"] = crypto::NewObjectID();
  http::ResJSON(c, 200, records_->Create(request::Values(c), who, doc));
}

void TableRecord::Update(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  records_->Update(request::Values(c), CallerOf(c), request::Param(c), doc);
  request::AnswerStatusOK(c);
}

void TableRecord::Replace(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  records_->Replace(request::Values(c), CallerOf(c), request::Param(c), doc);
  request::AnswerStatusOK(c);
}

void TableRecord::Delete(http::Context& c) const {
  records_->Delete(request::Values(c), CallerOf(c), request::Param(c));
  request::AnswerStatusOK(c);
}

void TableRecord::UpdatePropExcel(http::Context& c) const {
  http::MultipartForm* form = errors::WithCodeOn<std::invalid_argument>(errors::codes::kBadRequest,
                                                                        [&] { return &request::RawRequest(c).Form(); });
  // A form field wins over a query parameter of the same name; an empty field counts as missing,
  // so "?prop=device.tags" works beside a form that holds only the file.
  auto value = [&](const char* name) {
    std::string v = form->Value(name);
    return v.empty() ? request::Query(c, name) : v;
  };
  logic::TableRecords::WorkbookInput in;
  in.prop = value("prop");
  if (in.prop.empty()) throw errors::New400Response(codes::kBadColumns, "缺少参数prop");
  in.index = value("index");
  in.override_flag = value("override");
  in.columns = value("columns");
  in.model_id = boost::trim_copy(request::Param(c));
  const http::FormFile* file = form->File("file");
  if (file == nullptr) throw errors::New400Response(errors::codes::kBadRequest, "缺少上传文件file");
  const logic::Caller who = CallerOf(c);
  // Checked before staging, so an oversized upload never reaches the disk; a file of exactly the
  // limit passes. The refusal carries the import failure code.
  if (file->size() > limits_.upload_bytes) {
    throw errors::Wrap400Err(std::make_exception_ptr(std::runtime_error("工作簿超过上传大小限制")), record::codes::kImportFailed);
  }
  // Staged under a name of our own, private, and removed on every way out.
  xlsx::Staged staged(kStagingFolder, file->ReadAll());
  // The path is good only while "staged" is in scope, so the logic has to finish with the file
  // within the call below.
  in.path = staged.path();
  http::ResJSON(c, 200, records_->UpdatePropExcel(request::Values(c), who, in));
}

void TableRecord::RecordNameBatch(http::Context& c) const {
  // Only starts the copy. If the models cannot be listed it throws here, and the caller gets that
  // failure without the wait.
  records_->SyncRecordNames(request::Values(c), request::Project(c));
  // The answer waits a moment for the copy, whether or not it is done by then.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  request::AnswerStatusOK(c);
}

}  // namespace table_record::handler
