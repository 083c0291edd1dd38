#include "core/record/write/commit/tail.h"

#include <exception>

#include "core/model/errors.h"
#include "core/record/errors.h"
#include "core/record/write/log/data_texts.h"
#include "core/record/write/pieces.h"
#include "core/record/write/row/value_forms.h"
#include "lib/db/error_class.h"
#include "lib/errors/steps.h"
#include "core/record/write/commit/after_commit.h"
#include "core/record/write/log/joined_log.h"
#include "core/record/write/row/parents.h"

namespace record::write::logic {

namespace {

// The store's write; a unique value or a created id another writer stored first is answered
// as the checks before the write answer them, and a create whose table or column is missing
// makes it and writes once more.
void StoreWrite(const Pieces& p, InputParam& in, const json::object& model, const store::TypedRow& row,
                const store::WriteInput& write, const ParentLinks& parents, const Tail& tail) {
  try {
    tail.write(row, write, parents);
  } catch (...) {
    AnswerUniqueLoss(model, *row.layout, {&in.doc});
    if (!tail.change.old_data) AnswerIdLoss(*row.layout, write.id);  // a create
    const std::exception_ptr err = std::current_exception();
    if (!tail.widen || (!db::CheckTableErr(err) && !db::CheckColumnErr(err))) throw;
    errors::WithCode(model::codes::kRecordTableMigration,
                     [&] { p.deps.store->layouts().ChangeTableStruct(in.project, in.table_id, model); });
    const store::TypedRow widened = p.rows.GetExtStruct(in.project, model, in.doc);
    try {
      tail.write(widened, write, parents);
    } catch (...) {
      AnswerUniqueLoss(model, *widened.layout, {&in.doc});
      AnswerIdLoss(*widened.layout, write.id);  // only a create widens
      throw;
    }
  }
}

}  // namespace

void CommitRecord(const Pieces& p, const ctx::Context& c, InputParam& in, const std::string& id,
                  const json::object& model, const Tail& tail) {
  const store::TypedRow row = p.rows.GetExtStruct(in.project, model, in.doc);
  const ParentLinks parents = GetParentRecord(id, in.doc, model);
  std::string metric_message;
  metric_message = errors::WithCode(codes::kChangeTextFailed, [&] { return TableFieldData(model, id, in.doc); });
  const bool logged = in.request_type != "service";
  const json::object& data = *tail.change.data;
  const json::object* old = tail.change.old_data;
  // In process the entry rides the record's transaction: one commit for both.
  JoinedLog joined = logged ? p.log.JoinExtLog(c, in, id, tail.change) : JoinedLog();
  store::WriteInput write{in.project, in.table_id, id, in.user_id, &in.doc};
  write.joined = joined.joined();
  if (tail.prepare) tail.prepare(write);
  AfterCommit after = p.commits.Committed(c, in, id);
  write.ordered = after.ordered();
  StoreWrite(p, in, model, row, write, parents, tail);
  // The metric store hears of the values once they are stored.
  if (!metric_message.empty())
    p.commits.Publish(after.context(), {"data", in.project, in.table_id, id}, metric_message);
  // A changed record's cached copy goes once the change is stored (one drop: a read before
  // the commit would cache the stored record again anyway).
  if (old) p.commits.ForgetCached(c, in, id);
  if (!in.archive) {
    if (old) {
      p.departments.DepartmentLinksOnUpdate(c, in, model, data, *old, tail.whole);
    } else {
      p.departments.DepartmentLinksOnCreate(c, in, id, model, data);
    }
  }
  if (logged) p.log.writeExtLog(after.context(), in, id, tail.change, joined);
  if (tail.logged) tail.logged();
  if (logged || tail.flows_for_service) {
    p.flows.StartFlows(after.context(), in, id, model, data, old ? *old : json::object(), std::string(tail.event),
                       tail.operation);
  }
  if (old) p.log.AnnounceChange(after.context(), in, model, in.doc, *old);
}

}  // namespace record::write::logic
