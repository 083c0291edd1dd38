// The creation of one record: the document cleaned, numbered and checked, the add
// permission, the typed row, the write with its links, the log and messages, the per-asset
// row and the two record flows.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "core/frame/errors.h"
#include "core/model/errors.h"
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/record/write/logic_impl.h"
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

namespace record::write::logic {

namespace logic_create_detail {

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

}  // namespace logic_create_detail

using namespace logic_create_detail;

void CleanKeys(json::object& doc) {
  std::vector<std::string> dirty;
  for (const auto& [k, v] : doc) {
    if (std::string_view(k).find_first_of(" #") != std::string_view::npos) dirty.emplace_back(k);
  }
  for (const auto& k : dirty) {
    std::string clean;
    for (char ch : k) {
      if (ch != ' ' && ch != '#') clean.push_back(ch);
    }
    json::value v = std::move(doc.at(k));
    doc.erase(k);
    doc[clean] = std::move(v);
  }
}

std::string RecordID(json::object& doc) {
  json::value* id = doc.if_contains("id");
  if (!id) return {};
  if (id->is_string()) return std::string(id->get_string());
  if (!id->is_number()) return {};
  const double n = std::trunc(id->to_number<double>());
  if (!std::isfinite(n) || std::abs(n) >= 9.2e18) throw errors::New400Response(frame::codes::kBlankID, "");
  std::string text = id->is_double() ? std::to_string(static_cast<int64_t>(n)) : json::Marshal(*id);
  *id = text;
  return text;
}

void UserIDOf(json::object& doc, std::string_view key, const std::string& absent) {
  json::value* v = doc.if_contains(key);
  if (!v) {
    if (!absent.empty()) doc[key] = absent;
    return;
  }
  if (v->is_object()) {
    const json::value* id = v->get_object().if_contains("id");
    if (id) *v = json::value(*id);
  }
}

bool TimeOfText(json::value& v) {
  try {
    const std::string text(v.as_string());
    auto t = util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
    v = util::timex::FormatRFC3339(*t);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void StampModification(json::object& doc, const std::string& user_id, const util::timex::Clock& clock) {
  UserIDOf(doc, "modifyUser", user_id);
  if (json::value* at = doc.if_contains("modifyTime"); at && at->is_string()) {
    TimeOfText(*at);  // a default's text; stays as it is when it does not parse
  } else if (!at) {
    doc["modifyTime"] = util::timex::FormatRFC3339(util::timex::Time::Now(clock, util::timex::Zone::Local()));
  }
}

// The point times of a device record's own computed points; true when one had a time.
bool RecordPointTimes(json::object& doc) {
  json::value* computed = doc.if_contains("computed");
  if (!computed || !computed->is_object()) return false;
  json::value* tags = computed->get_object().if_contains("tags");
  if (!tags || !tags->is_array()) return false;
  bool timed = false;
  for (auto& tag : tags->get_array()) {
    if (!tag.is_object()) continue;
    for (const char* key : {"startTime", "endTime"}) {
      json::value* t = tag.get_object().if_contains(key);
      if (!t || !t->is_object()) continue;
      util::rules::TagTime(t->get_object());
      timed = true;
    }
  }
  return timed;
}

// A device record's id and name, neither blank, checked in one read: a taken id first
// (120010005), then a name another record holds (120010003).
void TableData::CheckIDAndName(const ctx::Context& c, const std::string& project, const json::object& model,
                               const std::string& id, const std::string& name) const {
  const std::vector<std::string> holders = deps_.store->IdsHolding(c, project, model, id, name);
  if (std::find(holders.begin(), holders.end(), id) != holders.end()) {
    throw errors::NewResponseWithField(400, "id", frame::codes::kIDTaken, json::object{{"id", id}}, "编号[%s]已被占用", id);
  }
  if (!holders.empty()) throw errors::New400Response(errors::codes::kNameTaken, "名称[%s]已被占用", name);
}

json::value TableData::Create(const ctx::Context& c, InputParam& in) const {
  CleanKeys(in.doc);
  const std::string id = RecordID(in.doc);
  std::optional<json::object> found = CheckedModel(
      c, in.project, in.table_id, {"schema", "function", "device", "computed", "dataSource", "permission", "creator"});
  if (!found) throw errors::New400Response(record::codes::kNoModelDefinition, "未查询到对应的表定义");
  const json::object& model = *found;

  if (const std::optional<std::string> answer = ByDataSource(c, in.project, model, "create", in.doc)) {
    return errors::WithCode(record::codes::kDataServiceFailed, [&] { return json::Parse(*answer); });
  }

  const std::string kind = ModelKind(model);
  const bool is_device = kind == "device";
  const json::value* name = in.doc.if_contains("name");
  if (is_device && !in.archive && name && name->is_string() && !Blank(std::string(name->get_string())) &&
      !Blank(id)) {
    CheckIDAndName(c, in.project, model, id, std::string(name->get_string()));
  } else {
    deps_.reads->CheckID(c, in.project, in.table_id, id, "");
    if (is_device && !in.archive) throw errors::New400Response(errors::codes::kBlankName, "");
  }
  if (is_device) {
    if (util::rules::HasSpecialCharacterUid(id)) {
      throw errors::New400Response(record::codes::kBadRecordID, "设备编号必须为汉字、字母、数字、特殊字符!@$-_():");
    }
    ModelPointCheck(c, in.project, model);
    if (RecordPointTimes(in.doc)) Publish(c, {"cronTask", in.project, "all"}, "");
  }
  UserIDOf(in.doc, "creator", in.user_id);
  if (!in.doc.contains("createTime")) {
    in.doc["createTime"] = util::timex::FormatRFC3339(util::timex::Time::Now(deps_.clock, util::timex::Zone::Local()));
  }
  TimeOfKey(in.doc, "createTime");

  // The serial numbers are drawn before the write and taken on its transaction: a write
  // that loses one to another writer draws again from the document as it came.
  if (!NumbersByCount(model)) return CreateNumbered(c, in, model, id, is_device);
  const json::object unnumbered = in.doc;
  for (int attempt = 1;; ++attempt) {
    try {
      return CreateNumbered(c, in, model, id, is_device);
    } catch (const store::SerialRaced&) {
      if (attempt >= kSerialDraws) throw errors::New400Response(errors::codes::kWriteFailed, "编号计数器争用过多");
      in.doc = unnumbered;
    }
  }
}

json::value TableData::CreateNumbered(const ctx::Context& c, InputParam& in, const json::object& model,
                                      const std::string& id, bool is_device) const {
  const bool counted = NumbersByCount(model);
  const int64_t before = counted ? deps_.store->Count(c, in.project, in.table_id) : 0;
  std::vector<store::SerialClaim> serials;
  checkTablePropertyDefaultSerialNumber(c, in.project, in.table_id, model, in.doc, before,
                                        counted ? deps_.store->Newest(c, in.project, model) : json::object(),
                                        &serials);
  const json::object log_copy = util::loose::DeepCopy(in.doc).as_object();
  checkTablePropertyDefault(c, in.project, model, in.doc, id);
  json::object permitted = deps_.permissions->CheckAdd(c, in.project, in.user_id, model);
  if (const json::value* may = permitted.if_contains("addPermission"); may && may->is_bool() && !may->get_bool()) {
    return permitted;
  }

  const store::TypedRow row = GetExtStruct(in.project, model, in.doc);
  const ParentLinks parents = GetParentRecord(id, in.doc, model);
  std::string metric_message;
  metric_message =
      errors::WithCode(record::codes::kChangeTextFailed, [&] { return TableFieldData(model, id, in.doc); });
  const ChangeLog change{"表记录增加", "add", &log_copy, nullptr};
  // In process the entry rides the record's transaction: one commit for both.
  JoinedLog joined = in.request_type != "service" ? JoinExtLog(c, in, id, change) : JoinedLog();
  // The per-asset row, made before the write so that in process it rides the record's
  // transaction too; a row that cannot be made now is made, and fails, where it stood.
  std::optional<store::TypedRow> asset_row;
  if (!in.archive) {
    try {
      asset_row = AssetRow(in, model, id, is_device);
    } catch (const std::exception&) {
      // Left unmade here: it is made again where it stood, after the record, and fails there.
    }
  }
  bool asset_stored = false;
  store::WriteInput write{in.project, in.table_id, id, in.user_id, &in.doc};
  write.joined = joined.joined();
  write.new_asset = asset_row ? &*asset_row : nullptr;
  write.asset_stored = &asset_stored;
  write.serials = &serials;
  AfterCommit after = Committed(c, in, id);
  write.ordered = after.ordered();
  try {
    deps_.store->CreateWrap(c, row, write, parents.links, is_device);
  } catch (...) {
    AnswerUniqueLoss(model, *row.layout, {&in.doc});
    const std::exception_ptr err = std::current_exception();
    if (!db::CheckTableErr(err) && !db::CheckColumnErr(err)) throw;
    errors::WithCode(model::codes::kRecordTableMigration, [&] {
      deps_.store->ChangeTableStruct(in.project, in.table_id, model);
    });
    const store::TypedRow widened = GetExtStruct(in.project, model, in.doc);
    try {
      deps_.store->CreateWrap(c, widened, write, parents.links, is_device);
    } catch (...) {
      AnswerUniqueLoss(model, *widened.layout, {&in.doc});
      throw;
    }
  }
  // The metric store hears of the record once it is stored.
  if (!metric_message.empty()) Publish(after.context(), {"data", in.project, in.table_id, id}, metric_message);

  if (!in.archive) DepartmentLinksOnCreate(c, in, id, model, log_copy);
  if (in.request_type != "service") writeExtLog(after.context(), in, id, change, joined);

  if (!in.archive && !asset_stored) {
    deps_.store->SaveAsset(c, in.project, asset_row ? *asset_row : AssetRow(in, model, id, is_device));
  }

  StartFlows(after.context(), in, id, model, log_copy, {}, "工作表记录增加", "add");
  return json::object{{"InsertedID", id}};
}

store::TypedRow TableData::AssetRow(const InputParam& in, const json::object& model, const std::string& id,
                                    bool is_device) const {
  json::object asset{{"id", crypto::NewObjectID()},
                     {"creator", in.doc.contains("creator") ? in.doc.at("creator") : json::value(nullptr)},
                     {"tableInfo", in.table_id},
                     {"tableData", id}};
  if (const json::value* settings = in.doc.if_contains("_settings"); settings && settings->is_object()) {
    for (const auto& [k, v] : settings->get_object()) asset[k] = v;
  }
  if (is_device) asset["name"] = in.doc.contains("name") ? in.doc.at("name") : json::value(nullptr);
  return GetAssetStruct(in.project, model, asset);
}

json::object TableData::CreateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                   json::object doc) const {
  CheckStorageTable(c, project, table);
  std::string id;
  json::value* v = doc.if_contains("id");
  if (!v || v->is_null()) {
    id = crypto::NewObjectID();
    doc["id"] = id;
  } else {
    id = RecordID(doc);
  }
  try {
    deps_.store->Save(c, project, table, doc);
  } catch (const std::exception& e) {
    logger::Warnf("数据库存储项目 %s 表 %s 记录(%s)失败:%s", project, table, id, e.what());
    throw;
  }
  return json::object{{"InsertedID", id}};
}

void TableData::UpdateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                           const std::string& id, const json::object& doc) const {
  CheckStorageTable(c, project, table);
  try {
    deps_.store->UpdateByID(c, project, table, id, doc);
  } catch (const std::exception& e) {
    logger::Warnf("数据库修改项目 %s 表 %s 记录(%s)失败:%s", project, table, id, e.what());
    throw;
  }
}

// Only a model's record table or its archive copy: never "user", "log" or another table
// of the service.
void TableData::CheckStorageTable(const ctx::Context& c, const std::string& project, const std::string& table) const {
  deps_.reads->CheckCollection(c, project, ModelOfTable(table));
}

}  // namespace record::write::logic
