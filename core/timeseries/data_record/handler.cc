/*
 * Turns requests into calls of the record logic and its results into answers. Each method reads
 * its input, the project and the caller's id, makes one call on the logic and then writes the
 * answer. Visibility, permissions and the name check are left to the logic, whose errors pass
 * through here as exceptions, so an answer is written only after the call has succeeded. The
 * object keeps just its two shared pointers and no state of a request.
 */
#include "core/timeseries/data_record/handler.h"

#include "core/router/request_kit.h"
#include "lib/entity/kinds.h"
#include "lib/http/helpers.h"

namespace timeseries::data_record::handler {

namespace request = router::request;

namespace {

// The body readers take the schema from here, the same one the logic uses to turn documents into
// rows.
const entity::Schema& Kind() { return entity::DataRecordSchema(); }

}  // namespace

DataRecord::DataRecord(std::shared_ptr<const logic::DataRecord> records, std::shared_ptr<const auth::Auther> tokens)
    : records_(std::move(records)), tokens_(std::move(tokens)) {}

void DataRecord::Query(http::Context& c) const {
  db::QueryOption option = request::QueryOptionOf(c);
  const std::string project = request::Project(c);
  logic::Page page = records_->Query(request::Values(c), project, request::CallerId(c, *tokens_), std::move(option));
  request::AnswerList(c, page.count, std::move(page.docs));
}

void DataRecord::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, records_->Get(request::Values(c), project, request::CallerId(c, *tokens_), request::Param(c)));
}

void DataRecord::Create(http::Context& c) const {
  json::object doc = request::RecordBody(c, Kind(), false);
  // The caller is the creator, whatever the body names.
  doc.erase("creator");
  const std::string project = request::Project(c);
  const std::string user = request::CallerId(c, *tokens_);
  request::AnswerInserted(c, records_->Create(request::Values(c), project, user, std::move(doc)));
}

void DataRecord::Update(http::Context& c) const {
  // The creator need not be erased here as in Create, since the logic drops it from a change.
  json::object doc = request::RecordBody(c, Kind(), true);
  const std::string project = request::Project(c);
  records_->Update(request::Values(c), project, request::CallerId(c, *tokens_), request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void DataRecord::Replace(http::Context& c) const {
  // A creator or creation time in the body has no effect: the logic puts the stored values back
  // before it writes.
  json::object doc = request::RecordBody(c, Kind(), false);
  const std::string project = request::Project(c);
  records_->Replace(request::Values(c), project, request::CallerId(c, *tokens_), request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void DataRecord::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  records_->Delete(request::Values(c), project, request::CallerId(c, *tokens_), request::Param(c));
  request::AnswerStatusOK(c);
}

}  // namespace timeseries::data_record::handler
