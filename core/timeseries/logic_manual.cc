// Values by hand: a send published as a device's reading, a correction written into the
// store at its millisecond and logged with its diff. Both only for a record the caller's
// permissions grant; a failure of the broker or the store is the answer.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/oplog/face/writer.h"
#include "core/timeseries/errors.h"
#include "core/timeseries/logic_impl.h"
#include "core/user/reads.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "lib/mq/topic.h"
#include "lib/json/number.h"
#include "lib/util/html_escape.h"
#include "lib/util/time_text.h"

namespace timeseries::logic {

namespace {

// The most rows handed to the store in one write.
constexpr size_t kBatch = 1000;

// A value as the diff prints it: numbers shortest, texts as they are, lists "[a b]",
// objects "map[k:v ...]" in key order, an absent value "<nil>".
std::string PlainText(const json::value* v) {
  if (v == nullptr || v->is_null()) return "<nil>";
  switch (v->kind()) {
    case boost::json::kind::bool_:
      return v->get_bool() ? "true" : "false";
    case boost::json::kind::int64:
      return std::to_string(v->get_int64());
    case boost::json::kind::uint64:
      return std::to_string(v->get_uint64());
    case boost::json::kind::double_:
      return json::FormatDouble(v->get_double());
    case boost::json::kind::string:
      return std::string(v->get_string());
    case boost::json::kind::array: {
      std::string out = "[";
      for (size_t i = 0; i < v->get_array().size(); ++i) out += (i ? " " : "") + PlainText(&v->get_array()[i]);
      return out + "]";
    }
    default: {
      std::vector<std::string> keys;
      // Keys are sorted because a JSON object keeps insertion order; the same content then prints
      // the same text. {"b":1,"a":[2,3]} gives "map[a:[2 3] b:1]".
      for (const auto& [k, _] : v->get_object()) keys.emplace_back(k);
      std::sort(keys.begin(), keys.end());
      std::string out = "map[";
      for (size_t i = 0; i < keys.size(); ++i) {
        out += (i ? " " : "") + keys[i] + ":" + PlainText(&v->get_object().at(keys[i]));
      }
      return out + "]";
    }
  }
}

std::string LocalText(int64_t ms) {
  // Floor, not truncation, keeps times before 1970 in their own second: -1 ms belongs to second
  // -1, where truncation would give 0. 1500 ms gives second 1.
  return util::timex::LocalClockText(std::time_t(std::floor(double(ms) / 1000)), "%Y-%m-%d %H:%M:%S");
}

// Both entry points start here, so neither permissions nor the store are asked about a message
// without a record.
std::string RecordIdOrRefuse(const DataMessage& m) {
  std::string id = m.RecordId();
  if (id.empty()) throw errors::New400Response(codes::kNoRecordID, "未传入记录ID");
  return id;
}

// A model or record id becomes a segment of the reading's topic: one that another broker
// would split, match as a wildcard or cut at a NUL is refused, naming its field, before the
// record is read or anything sent.
void RefuseTopicSegment(std::string_view field, const std::string& value) {
  // An empty fault text means the value can stand as one segment of a topic.
  if (const std::string fault = mq::SegmentFault(value, mq::kAnyBrokerReserved); !fault.empty()) {
    throw errors::NewResponseWithField(400, std::string(field), errors::codes::kBadRequest, nullptr, "参数%s不能用作消息主题: %s",
                                       std::string(field), fault);
  }
}

}  // namespace

void TsdbLogic::ManualSendData(const ctx::Context& c, const std::string& project, const std::string& user_id,
                               const DataMessage& message) const {
  const std::string record = RecordIdOrRefuse(message);
  RefuseTopicSegment("tableId", message.table_id);
  // The refusal names the field the caller filled: "id" when it was sent, else "tableDataId".
  RefuseTopicSegment(message.id.empty() ? "tableDataId" : "id", record);
  // Checked before the broker, so a caller without the grant gets the permission error even when
  // no broker is configured.
  RequireRecord(AccessOf(c, project, user_id), message.table_id, record);
  if (!d_.broker) throw errors::NewResponse(400, 400, nullptr, "%s", "消息队列未配置");
  try {
    // The topic parts are built from the same model and record ids that were checked above. This
    // path only publishes; it writes nothing to the store itself.
    d_.broker->Publish(c, {"data", project, message.table_id, record}, json::Marshal(message.ToJson()));
  } catch (...) {
    throw errors::WrapResponse(std::current_exception(), 400, 400, nullptr, "");
  }
}

// Writes the rows in batches and tries them all even after one fails, then throws the first
// failure. An exception therefore does not mean that nothing was stored: the other batches may be
// in place.
void TsdbLogic::SaveInflux(const std::string& project, const std::vector<tsdb::Row>& rows) const {
  if (rows.empty()) return;
  logger::Infof("开始存储数据: %d", rows.size());
  std::exception_ptr first;
  // Rounds up: 2500 rows make (2500 + 999) / 1000 = 3 batches.
  const size_t batches = (rows.size() + kBatch - 1) / kBatch;
  for (size_t b = 0; b < batches; ++b) {
    // The end is clamped to the row count, so the third batch of 2500 rows runs from 2000 to 2500.
    std::vector<tsdb::Row> batch(rows.begin() + long(b * kBatch), rows.begin() + long(std::min(rows.size(), (b + 1) * kBatch)));
    try {
      d_.client->Write(project, batch);
    } catch (const std::exception& e) {
      if (batches == 1) {
        logger::Errorf("时序数据批量保存错误: %s", e.what());
      } else {
        logger::Errorf("第%d批时序数据批量保存错误: %s", b + 1, e.what());
      }
      // Later failures are logged but do not replace the first one, which is what the caller gets.
      if (!first) first = std::current_exception();
    }
  }
  logger::Infof("结束存储数据: %d", rows.size());
  if (first) std::rethrow_exception(first);
}

void TsdbLogic::ManualModifyData(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                                 const std::string& user_id, const DataMessage& message) const {
  const std::string record = RecordIdOrRefuse(message);
  RequireRecord(AccessOf(c, project, user_id), message.table_id, record);
  tsdb::Row row;
  row.table_name = message.table_id;
  row.sub_table_name = record;
  // The millisecond of the corrected reading, not the moment of the edit, is the row's timestamp.
  row.ts = std::chrono::system_clock::time_point(std::chrono::milliseconds(message.time));
  row.tags = {{"department", ""}, {"id", record}};
  row.fields = message.fields;
  try {
    // A single row makes a single batch, so a failure here means that this one write failed.
    SaveInflux(project, {row});
  } catch (...) {
    throw errors::WrapResponse(std::current_exception(), 400, 400, nullptr, "");
  }
  // Runs only after the write succeeded, so a refused or failed correction leaves no entry in the
  // log.
  WriteModifyLog(c, project, remote_addr, user_id, message);
}

void TsdbLogic::WriteModifyLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                               const std::string& user_id, const DataMessage& message) const {
  if (!d_.log) return;
  std::string name;
  // The value is already stored at this point, so a user who cannot be read costs the log entry
  // and not the call.
  try {
    name = d_.users->Get(c, project, user_id).Text("name");
  } catch (const std::exception& e) {
    logger::WithContext(c).Debugf("修改历史数据的日志未记录: 读取用户失败: %s", e.what());
    return;
  }
  // With several points the diff shows the first key in key order.
  const json::value* new_value = nullptr;
  const json::value* old_value = nullptr;
  if (!message.fields.empty()) {
    auto first = std::min_element(message.fields.begin(), message.fields.end(),
                                  [](const auto& a, const auto& b) { return a.key() < b.key(); });
    // Both pointers look into the message, which outlives this call. They stay null when no field
    // was sent, and the old one also when the key had no former value; the diff then prints
    // "<nil>".
    new_value = &first->value();
    old_value = message.old_fields.if_contains(first->key());
  }
  const std::string now = util::timex::LocalClockText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
  // The diff is HTML with its own span, so the user name, point name and both values are escaped
  // before they go in. The two times come from a fixed digit format and need no escaping.
  const std::string diff = format::Sprintf("%s于%s 将数据点【%s】在%s的值%s<span style=\"color: blue\">修改</span>为%s",
                                           util::html::Escape(name), now, util::html::Escape(message.tag_name),
                                           LocalText(message.time), util::html::Escape(PlainText(old_value)),
                                           util::html::Escape(PlainText(new_value)));
  const json::value data = json::object{{"name", "修改历史数据"}};
  oplog::logic::Entry entry;
  entry.announce = oplog::logic::Entry::Announce::kNone;
  entry.remote_addr = remote_addr;
  entry.user_id = user_id;
  entry.message = "数据分析";
  entry.type = "数据分析";
  // The entry holds pointers to the local `data`, so it must be written before this function
  // returns. Old and new data are the same object; the actual change is carried by the diff field.
  entry.data = &data;
  entry.old_data = &data;
  entry.own_fields = json::object{{"diff", diff}};
  d_.log->Write(c, project, entry);
}

}  // namespace timeseries::logic
