// The creation of one record: the document cleaned, numbered and checked, the add
// permission, the typed row, the write with its links, the log and messages, the per-asset
// row and the two record flows.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "core/frame/errors.h"
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/record/write/commit/tail.h"
#include "core/record/write/models/features.h"
#include "core/record/write/models/point_check.h"
#include "core/record/write/pieces.h"
#include "core/record/write/row/documents.h"
#include "core/record/write/row/serial_numbers.h"
#include "core/record/write/single/single.h"
#include "core/permission/logic.h"
#include "lib/crypto/random_id.h"
#include "lib/db/error_class.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"
#include "lib/util/rules.h"
#include "lib/util/time_text.h"
#include "core/record/write/log/joined_log.h"
#include "core/record/write/row/parents.h"

namespace record::write::logic {

namespace {

// Draws of a create's serial numbers before it gives up: each lost draw means another
// writer stored a record with the number in the meantime.
constexpr int kSerialDraws = 1000;

bool Blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isspace(ch); });
}

// A time text read in its detected layout; a text that does not parse stays.
void TimeOfKey(json::object& doc, std::string_view key) {
  if (json::value* v = doc.if_contains(key); v && v->is_string()) logic::TimeOfText(*v);
}

// A device record's id and name, neither blank, checked in one read: a taken id first
// (120010005), then a name another record holds (120010003).
void CheckIDAndName(const store::TableData& store, const ctx::Context& c, const std::string& project,
                    const json::object& model, const std::string& id, const std::string& name) {
  const std::vector<std::string> holders = store.reads().IdsHolding(c, project, model, id, name);
  if (std::find(holders.begin(), holders.end(), id) != holders.end()) {
    throw errors::NewResponseWithField(400, "id", frame::codes::kIDTaken, json::object{{"id", id}}, "编号[%s]已被占用", id);
  }
  if (!holders.empty()) throw errors::New400Response(errors::codes::kNameTaken, "名称[%s]已被占用", name);
}

// Create from its serial numbers on: drawn, the record built and written with them taken
// on its transaction (store::SerialRaced when another writer took one first).
json::value CreateNumbered(const Pieces& p, const ctx::Context& c, InputParam& in, const json::object& model,
                           const std::string& id, bool is_device) {
  const bool counted = NumbersByCount(model);
  const int64_t before = counted ? p.deps.store->reads().Count(c, in.project, in.table_id) : 0;
  std::vector<store::SerialClaim> serials;
  p.serials.checkTablePropertyDefaultSerialNumber(
      c, in.project, in.table_id, model, in.doc, before,
      counted ? p.deps.store->reads().Newest(c, in.project, model) : json::object(), &serials);
  const json::object log_copy = util::loose::DeepCopy(in.doc).as_object();
  p.values.checkTablePropertyDefault(c, in.project, model, in.doc, id);
  json::object permitted = p.deps.permissions->CheckAdd(c, in.project, in.user_id, model);
  if (const json::value* may = permitted.if_contains("addPermission"); may && may->is_bool() && !may->get_bool()) {
    return permitted;
  }

  const ChangeLog change{"表记录增加", "add", &log_copy, nullptr};
  // The per-asset row, made before the write so that in process it rides the record's
  // transaction too; a row that cannot be made now is made, and fails, where it stood.
  std::optional<store::TypedRow> asset_row;
  bool asset_stored = false;
  Tail tail(change, "工作表记录增加", "add");
  tail.write = [&](const store::TypedRow& row, const store::WriteInput& write, const ParentLinks& parents) {
    p.deps.store->CreateWrap(c, row, write, parents.links, is_device);
  };
  tail.widen = true;
  tail.prepare = [&](store::WriteInput& write) {
    if (!in.archive) {
      try {
        asset_row = p.rows.AssetRow(in, model, id, is_device);
      } catch (const std::exception&) {
        // Left unmade here: it is made again where it stood, after the record, and fails there.
      }
    }
    write.new_asset = asset_row ? &*asset_row : nullptr;
    write.asset_stored = &asset_stored;
    write.serials = &serials;
  };
  tail.logged = [&] {
    if (!in.archive && !asset_stored) {
      p.deps.store->SaveAsset(c, in.project, asset_row ? *asset_row : p.rows.AssetRow(in, model, id, is_device));
    }
  };
  CommitRecord(p, c, in, id, model, tail);
  return json::object{{"InsertedID", id}};
}

}  // namespace

json::value Create(const Pieces& p, const ctx::Context& c, InputParam& in) {
  CleanKeys(in.doc);
  const std::string id = RecordID(in.doc);
  std::optional<json::object> found = p.models.CheckedModel(
      c, in.project, in.table_id, {"schema", "function", "device", "computed", "dataSource", "permission", "creator"});
  if (!found) throw errors::New400Response(codes::kNoModelDefinition, "未查询到对应的表定义");
  const json::object& model = *found;

  if (const std::optional<std::string> answer = p.models.ByDataSource(c, in.project, model, "create", in.doc)) {
    return errors::WithCode(codes::kDataServiceFailed, [&] { return json::Parse(*answer); });
  }

  const std::string kind = ModelKind(model);
  const bool is_device = kind == "device";
  const json::value* name = in.doc.if_contains("name");
  if (is_device && !in.archive && name && name->is_string() && !Blank(std::string(name->get_string())) && !Blank(id)) {
    CheckIDAndName(*p.deps.store, c, in.project, model, id, std::string(name->get_string()));
  } else {
    p.deps.reads->CheckID(c, in.project, in.table_id, id, "");
    if (is_device && !in.archive) throw errors::New400Response(errors::codes::kBlankName, "");
  }
  if (is_device) {
    if (util::rules::HasSpecialCharacterUid(id)) {
      throw errors::New400Response(codes::kBadRecordID, "设备编号必须为汉字、字母、数字、特殊字符!@$-_():");
    }
    ModelPointCheck(*p.deps.models, c, in.project, model);
    if (RecordPointTimes(in.doc)) p.commits.Publish(c, {"cronTask", in.project, "all"}, "");
  }
  UserIDOf(in.doc, "creator", in.user_id);
  if (!in.doc.contains("createTime")) {
    in.doc["createTime"] = util::timex::FormatRFC3339(util::timex::Time::Now(p.deps.clock, util::timex::Zone::Local()));
  }
  TimeOfKey(in.doc, "createTime");

  // The serial numbers are drawn before the write and taken on its transaction: a write
  // that loses one to another writer draws again from the document as it came.
  if (!NumbersByCount(model)) return CreateNumbered(p, c, in, model, id, is_device);
  const json::object unnumbered = in.doc;
  for (int attempt = 1;; ++attempt) {
    try {
      return CreateNumbered(p, c, in, model, id, is_device);
    } catch (const store::SerialRaced&) {
      if (attempt >= kSerialDraws) throw errors::New400Response(errors::codes::kWriteFailed, "编号计数器争用过多");
      in.doc = unnumbered;
    }
  }
}

}  // namespace record::write::logic
