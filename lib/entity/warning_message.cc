// Warnings raised on records, in-site messages and their per-user read state.
#include <boost/json/array.hpp>

#include "lib/entity/kinds.h"
#include "lib/entity/link.h"
#include "lib/entity/text_seam.h"
#include "lib/format/sprintf.h"

namespace entity {

namespace json = boost::json;

namespace {

// A warning's type is a plain text, or any other value stored as JSON text; a stored text
// that starts with "[" reads back as a list of texts.
void WarningTypeTo(const Schema&, const Field& f, const json::object& doc, Row& row) {
  const json::value* v = doc.if_contains(f.key);
  // A missing or null type leaves the row untouched, so the column is not set at all.
  if (!v || v->is_null()) return;
  // Plain text is stored without JSON quotes, so "high alarm" is kept as those ten characters; the
  // list ["a","b"] goes through Marshal below and is stored as JSON text.
  if (v->is_string()) {
    row.Set(f.column.name, std::string(v->get_string()));
    return;
  }
  try {
    row.Set(f.column.name, seam::Marshal(*v));
  } catch (const std::exception& e) {
    throw ConversionError(format::Sprintf("序列化报警类型失败:%s", e.what()));
  }
}

void WarningTypeFrom(const Schema&, const Field& f, const Row& row, json::object& doc) {
  if (row.IsNull(f.column.name)) return;
  const std::string text = row.Text(f.column.name);
  // Only a leading "[" marks a list. The object {"k":1} was stored as JSON text and comes back as
  // that text, not as an object. An empty text comes back as "", which keeps it distinct from a
  // null column, whose key is left out.
  if (text.empty() || text[0] != '[') {
    doc[f.key] = text;
    return;
  }
  try {
    // Shape holds the parsed value to a list of texts, so the broken "[1,2" and the well-formed
    // "[1,2]" both end in the handler below.
    doc[f.key] = detail::Shape(seam::Parse(text), DocType::kTextList, nullptr, "");
  } catch (const std::exception& e) {
    throw ConversionError(format::Sprintf("解序列化报警类型失败:%s", e.what()));
  }
}

}  // namespace

const Schema& WarningSchema() {
  // Built on the first call and shared afterwards; initialisation of a local static is
  // thread-safe. Related schemas are passed as functions, not as built objects.
  static const Schema s = [] {
    const DocType obj = DocType::kObject;
    Schema s("warning", "warning");
    s.Id("报警唯一标识");
    s.Text("level", "报警等级");
    s.Text("uid", "报警资产编号");
    Field& type = s.Custom("type", "type", DocType::kAny, WarningTypeTo, WarningTypeFrom);
    type.column.comment = "报警类型";
    s.Text("status", "报警确认状态");
    s.Text("processed", "报警处理状态");
    s.Text("desc", "报警描述");
    s.Text("audio", "报警声音");
    s.Int("interval", "报警间隔");
    s.Text("ruleid", "报警规则ID");
    s.Text("remark", "报警备注");
    s.Relation("table", "工作表ID", TableSchema).RowKey("tableID").Size(0).NotNull();
    // The column keeps just the record's id, such as "3". The full record travels as carried JSON
    // text and is decoded on reading.
    s.RelationAny("tableData", "工作表记录ID").RowKey("tableDataID").DecodeCarried();
    s.Json("fields", "报警数据", DocType::kObjectList);
    s.Json("recoveryFields", "报警恢复时的数据", DocType::kObjectList);
    s.CreateTime("创建时间", "time");
    s.Time("recoveryTime", "报警恢复时间");
    s.Time("confirmTime", "报警确认时间");
    s.Time("handleTime", "报警处理时间");
    s.Json("other", "其他数据", obj);
    s.Json("warnTag", "报警数据点信息", obj);
    s.Int("timesOfPlay", "播放次数配置");
    s.Bool("handle", "是否需要处理");
    s.Bool("alert", "是否需要提醒");
    s.Relation("handleUser", "处理用户ID", UserSchema).RowKey("handleUserID").Size(0);
    s.Relation("confirmUser", "确认用户ID", UserSchema).RowKey("confirmUserID").Size(0);
    // This list has no column. It accompanies the department rows and stays out of the document
    // when there are none.
    s.DocOnly("departmentIds", DocType::kTextList);
    s.RelatedList("department", DeptSchema, "departmentIds");
    s.IndexOn("idx_status", false, {"status"});
    s.IndexOn("idx_processed", false, {"processed"});
    // The minus sign makes the column descending, so entries of one status are ordered from newest
    // to oldest.
    s.IndexOn("idx_status_time", false, {"status", "-time"});
    s.IndexOn("idx_processed_time", false, {"processed", "-time"});
    s.IndexOn("idx_status_processed_time", false, {"status", "processed", "-time"});
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& MessageSchema() {
  static const Schema s = [] {
    Schema s("message", "message");
    s.Id("站内信标识");
    s.Text("messageType", "站内信类型");
    s.Text("optType", "操作类型");
    s.Json("data", "站内信内容", DocType::kObject);
    s.Time("createTime", "资产创建时间").NotNull().ToRaw().Filled();
    s.Json("record", "流程内容", DocType::kObject);
    // Both flags belong to one user's view of the message, so they travel beside the row instead
    // of being stored in it; their columns are in MessageStatus.
    s.Carried("isRead", DocType::kBool).Nullable();
    s.Carried("isDelete", DocType::kBool).Nullable();
    s.DocOnly("userIds", DocType::kTextList);
    s.RelatedList("user", UserSchema, "userIds");
    s.Finish();
    return s;
  }();
  return s;
}

// Ties a message to a user and stores that user's read and delete flags. The last argument is the
// name its row JSON gives the id column, "PID".
const Schema& MessageStatus() {
  static const Schema s = BuildLink(
      "message_user", "messageStatus", {{"messageId", "站内信唯一标识"}, {"userId", "用户唯一标识"}}, "ix_message_user",
      [](Schema& s) {
        s.Bool("isRead", "已读状态");
        s.Bool("isDelete", "删除状态");
      },
      "PID");
  return s;
}

}  // namespace entity
