/*
 * Turns the JSON body of a REST reply into an Answer, checking its shape on the way. A nonzero
 * code ends the parse with only code and desc filled; otherwise the columns are read first and
 * each data row is held to their number. A wrong shape throws, while a refusal by the store is
 * returned for the caller to judge.
 */
#include "lib/tsdb/tdengine/answer.h"

#include "lib/format/sprintf.h"

namespace tsdb::tdengine {

namespace {

const json::value* Member(const json::object& o, std::string_view key) { return o.if_contains(key); }

}  // namespace

Answer ParseAnswer(std::string_view body) {
  json::value v;
  try {
    v = json::Parse(body);
  } catch (const std::exception& e) {
    throw std::runtime_error(format::Sprintf("TDengine 应答不是JSON: %s", e.what()));
  }
  if (!v.is_object()) throw std::runtime_error("TDengine 应答不是对象");
  const auto& o = v.get_object();
  Answer a;
  const auto* code = Member(o, "code");
  if (code == nullptr || !code->is_int64()) throw std::runtime_error("TDengine 应答缺少 code");
  a.code = code->get_int64();
  if (a.code != 0) {
    if (const auto* d = Member(o, "desc"); d && d->is_string()) a.desc = d->get_string();
    return a;
  }
  // A missing or null list counts as empty, here and for data.
  if (const auto* meta = Member(o, "column_meta"); meta && !meta->is_null()) {
    if (!meta->is_array()) throw std::runtime_error("TDengine 应答的 column_meta 不是列表");
    for (const auto& c : meta->get_array()) {
      if (!c.is_array() || c.get_array().size() < 2 || !c.get_array()[0].is_string()) {
        throw std::runtime_error("TDengine 应答的列描述无法识别");
      }
      const auto& cell = c.get_array();
      Column col;
      col.name = cell[0].get_string();
      // The type may be a name or a number; a number is kept as its decimal text.
      if (cell[1].is_string()) {
        col.type = cell[1].get_string();
      } else if (cell[1].is_int64()) {
        col.type = std::to_string(cell[1].get_int64());
      } else {
        throw std::runtime_error("TDengine 应答的列类型无法识别");
      }
      if (cell.size() > 2 && cell[2].is_int64()) col.length = cell[2].get_int64();
      a.columns.push_back(std::move(col));
    }
  }
  if (const auto* data = Member(o, "data"); data && !data->is_null()) {
    if (!data->is_array()) throw std::runtime_error("TDengine 应答的 data 不是列表");
    for (const auto& row : data->get_array()) {
      // Cells belong to columns by position, so a row of another width cannot be read.
      if (!row.is_array() || row.get_array().size() != a.columns.size()) {
        throw std::runtime_error(format::Sprintf("TDengine 应答的行与列数 %d 不符", a.columns.size()));
      }
      a.data.push_back(row.get_array());
    }
  }
  if (const auto* rows = Member(o, "rows"); rows && rows->is_int64()) a.rows = rows->get_int64();
  return a;
}

}  // namespace tsdb::tdengine
