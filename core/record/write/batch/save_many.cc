// The batch create: every document prepared and checked, one add decision for the batch,
// then the rows, focus rows, links and per-asset rows in one transaction, and after it
// per record its "data" message, its log and its two flows.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/frame/errors.h"
#include "core/oplog/face/writer.h"
#include "core/permission/logic.h"
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/record/write/batch/batch.h"
#include "core/record/write/commit/after_commit.h"
#include "core/record/write/log/data_texts.h"
#include "core/record/write/log/joined_log.h"
#include "core/record/write/models/features.h"
#include "core/record/write/pieces.h"
#include "core/record/write/row/documents.h"
#include "core/record/write/row/parents.h"
#include "core/record/write/row/serial_numbers.h"
#include "core/record/write/row/value_forms.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"
#include "lib/util/time_text.h"

namespace record::write::logic {

namespace logic_save_many_detail {

// The prepared record with what is sent about it after the commit.
struct Prepared {
  std::string id;
  json::object flow_data;  // the document before its defaults
  std::string metric_message;
};

}  // namespace logic_save_many_detail

using namespace logic_save_many_detail;

json::value SaveMany(const Pieces& p, const ctx::Context& c, InputParam& in) {
  for (auto& doc : in.docs) {
    if (!doc.contains("id")) doc["id"] = crypto::NewObjectID();
    CleanKeys(doc);
  }
  const bool archive_table = in.table_id.ends_with(kArchiveSuffix);
  const std::string origin =
      in.archive && archive_table ? in.table_id.substr(0, in.table_id.size() - kArchiveSuffix.size()) : in.table_id;
  const json::object model =
      p.models.CheckedModel(c, in.project, origin, {"schema", "function", "permission", "creator"})
          .value_or(json::object());
  const bool is_device = HasFeature(model, "device");
  // One decision for the whole batch, as the single create decides it.
  json::object permitted = p.deps.permissions->CheckAdd(c, in.project, in.user_id, model);
  if (const json::value* may = permitted.if_contains("addPermission"); may && may->is_bool() && !may->get_bool()) {
    return permitted;
  }

  std::vector<std::string> replaced;
  if (in.replace_all) {
    db::QueryOption all;
    if (p.scope.NarrowBatch(c, in.project, in.user_id, model, all)) {
      replaced = p.deps.store->reads().SelectIds(c, in.project, in.table_id, model, std::move(all), {});
    }
  }
  // Serial numbers count on from the records that stay.
  const int64_t before = NumbersByCount(model) ? p.deps.store->reads().Count(c, in.project, in.table_id) -
                                                     static_cast<int64_t>(replaced.size())
                                               : 0;
  const std::string now = util::timex::FormatRFC3339(util::timex::Time::Now(p.deps.clock, util::timex::Zone::Local()));
  std::vector<Prepared> prepared;
  std::vector<store::NewRecord> rows;
  json::array ids;
  for (size_t at = 0; at < in.docs.size(); ++at) {
    json::object& doc = in.docs[at];
    const std::string id = RecordID(doc);
    if (id.empty())
      throw errors::New400Response(frame::codes::kBlankID, "");  // one blank id would collide with the next
    ids.push_back(json::value(id));
    p.serials.checkTablePropertyDefaultSerialNumber(c, in.project, in.table_id, model, doc,
                                                    before + static_cast<int64_t>(at), {});
    Prepared item{id, util::loose::DeepCopy(doc).as_object(), {}};
    p.values.checkTablePropertyDefault(c, in.project, model, doc, id);
    UserIDOf(doc, "creator", in.user_id);
    if (json::value* created = doc.if_contains("createTime")) {
      if (created->is_string()) TimeOfText(*created);
    } else {
      doc["createTime"] = now;
    }
    store::NewRecord row;
    row.row = p.rows.GetExtStruct(in.project, model, doc);
    if (at < in.null_fields.size()) {
      for (const std::string& key : in.null_fields[at]) {
        if (doc.contains(key)) continue;  // a default the model gives it
        for (const auto& column : row.row.layout->columns) {
          if (column.json_key == key) row.row.row.Set(column.name, std::monostate{});
        }
      }
    }
    row.id = id;
    if (is_device && !in.archive) {
      const json::value* creator = doc.if_contains("creator");
      const json::value* focus = doc.if_contains("focus");
      row.focus_row = true;
      row.focus_user = creator && creator->is_string() ? std::string(creator->get_string()) : p.deps.root_user;
      row.focus = focus && focus->is_bool() && focus->get_bool();
    }
    if (!archive_table) {
      row.parents = GetParentRecord(id, doc, model).links;
      json::object asset{
          {"id", crypto::NewObjectID()}, {"creator", in.user_id}, {"tableInfo", in.table_id}, {"tableData", id}};
      if (const json::value* settings = doc.if_contains("_settings"); settings && settings->is_object()) {
        for (const auto& [k, v] : settings->get_object()) asset[k] = v;
      }
      row.asset = p.rows.GetAssetStruct(in.project, model, asset);
    }
    item.metric_message =
        errors::WithCode(record::codes::kChangeTextFailed, [&] { return TableFieldData(model, id, doc); });
    prepared.push_back(std::move(item));
    rows.push_back(std::move(row));
  }
  CheckUniqueWithinBatch(model, in.docs);
  try {
    p.deps.store->batches().CreateManyWrap(c, in.project, in.table_id, rows, model, replaced);
  } catch (...) {
    std::vector<const json::object*> docs;
    for (const auto& doc : in.docs) docs.push_back(&doc);
    if (!rows.empty()) AnswerUniqueLoss(model, *rows.front().row.layout, docs);
    throw;
  }
  if (!replaced.empty()) p.commits.ForgetCached(c, ModelScope(in.project, in.table_id), replaced);

  // What is sent about each record waits for the answer, in that record's own turn.
  std::vector<std::string> committed;
  for (const auto& item : prepared) committed.push_back(item.id);
  const std::vector<std::unique_ptr<AfterCommit>> after = p.commits.CommittedEach(c, in, committed);
  for (size_t k = 0; k < prepared.size(); ++k) {
    const Prepared& item = prepared[k];
    if (!item.metric_message.empty())
      p.commits.Publish(after[k]->context(), {"data", in.project, in.table_id, item.id}, item.metric_message);
  }
  InputParam logged = ModelScope(in.project, origin, in.user_id);  // logged under the model
  logged.remote_addr = in.remote_addr;
  logged.request_type = in.request_type;
  if (in.request_type != "service") {
    // One log entry per record, the settings and the caller read once for all of them,
    // stored together before the answer; each announced in its record's turn.
    const std::unique_ptr<oplog::logic::EntryBatch> log_batch = p.deps.log ? p.deps.log->Batch(c, in.project) : nullptr;
    std::vector<ChangeLog> changes;
    for (size_t k = 0; k < prepared.size(); ++k) {
      changes.push_back({"表记录增加", "add", &in.docs[k], nullptr});
      p.log.WriteBatchedLog(logged, prepared[k].id, changes.back(), log_batch.get());
    }
    std::vector<std::function<void()>> announcements;
    if (log_batch) announcements = log_batch->StoreApart();
    for (size_t k = 0; k < prepared.size(); ++k) {
      if (k < announcements.size()) {
        after[k]->Hold([announce = std::move(announcements[k])](const ctx::Context&) { announce(); });
      }
      p.log.PublishChange(after[k]->context(), logged, prepared[k].id, changes[k]);
    }
  }
  for (size_t k = 0; k < prepared.size(); ++k) {
    p.flows.StartFlows(after[k]->context(), in, prepared[k].id, model, prepared[k].flow_data, {}, "工作表记录增加",
                       "add");
  }
  return json::object{{"InsertedIDs", std::move(ids)}};
}

}  // namespace record::write::logic
