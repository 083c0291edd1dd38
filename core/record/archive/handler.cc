/*
 * Turns HTTP requests into calls on the archive logic. An instant request is gathered into a run
 * with its project, query and caller, and clean_ picks deletion or archiving as well as the
 * wording of the answer. A restore goes to the same logic object with the request body and answers
 * once that call returns.
 */
#include "core/record/archive/handler.h"

#include <thread>

#include "core/kit/record_group_impl.h"
#include "core/router/request_kit.h"
#include "lib/auth/token_authority.h"
#include "lib/http/helpers.h"

template class kit::RecordGroup<record::archive::logic::Settings>;

namespace record::archive::handler {

namespace request = router::request;

TableData::TableData(std::shared_ptr<const logic::Settings> settings, const entity::Schema& kind,
                     std::shared_ptr<const logic::TableData> runs, std::shared_ptr<const auth::Auther> tokens,
                     bool clean)
    : settings_(std::move(settings), kind), runs_(std::move(runs)), tokens_(std::move(tokens)), clean_(clean) {}

void TableData::Instant(http::Context& c) const {
  logic::Run run;
  run.project = request::Project(c);
  run.query = request::QueryOptionOf(c);
  request::Caller caller = request::CallerOf(c, *tokens_);
  run.user_id = std::move(caller.user_id);
  run.remote_addr = std::move(caller.remote_addr);
  if (clean_) {
    runs_->InstantClean(std::move(run));
  } else {
    runs_->InstantArchive(std::move(run));
  }
  // The answer waits three seconds after the hand-over and says that the order was issued, not
  // that the run succeeded.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  http::ResJSON(c, 200, json::value(clean_ ? "归档表记录清除数据指令下发成功" : "归档表记录归档数据指令下发成功"));
}

void TableData::Restore(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  runs_->Restore(request::Values(c), project, user_id, request::BodyDoc(c));
  request::AnswerStatusOK(c);
}

}  // namespace record::archive::handler
