/*
 * Turns the texts of a workbook's sheets into JSON entries, one per row. ColumnsOf builds a map of
 * titles from the request, ColumnOfTitle resolves a sheet's title against that map and then
 * against the fixed table, ConvertCell stores a cell's value under the resolved key, and CheckRow
 * tests the entry once its cells are in. A resolved title holds a pointer into the map it was
 * looked up in, so that map must outlive it. Refused cells and rows are thrown as 400 errors that
 * carry the row number.
 */
#include "core/table_record/workbook/workbook_cells.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/table_record/errors.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/util/numbers.h"
#include "lib/util/rules.h"

namespace table_record::logic {

namespace {

// The fixed connection-parameter columns, for titles the request's columns do not name.
const std::map<std::string, Column>& FixedColumns() {
  // Built once and kept for the life of the program, so the pointers ColumnOfTitle hands out into
  // it stay valid.
  static const std::map<std::string, Column> fixed = {
      {"MQTT服务器", {"server", "string"}}, {"IP", {"host", "string"}},           {"订阅消息主题", {"topic", "string"}},
      {"站号", {"unit", "int"}},            {"计算机名", {"domain", "string"}},   {"解析正则", {"re", "string"}},
      {"端口", {"port", "int"}},            {"progId", {"progid", "string"}},     {"用户名", {"user", "string"}},
      {"密码", {"password", "string"}},     {"Item前缀", {"itemPrefixName", "string"}},
      {"使用单链接方式", {"uniqueConnection", "boolean"}}, {"采集周期", {"interval", "int"}},
  };
  return fixed;
}

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// them from an empty text.
std::string TextIn(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Keeps empty parts and trims nothing: "a,,b" gives "a", "" and "b", and an empty text gives one
// empty part, so the result has at least one element.
std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    parts.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

json::array IdObjects(std::string_view text) {
  json::array out;
  for (std::string& p : Split(text)) out.push_back(json::object{{"id", std::move(p)}});
  return out;
}

json::array Texts(std::string_view text) {
  json::array out;
  for (std::string& p : Split(text)) out.push_back(json::value(std::move(p)));
  return out;
}

std::optional<json::value> Number(std::string_view text) {
  try {
    return util::number::FormatStringToNumber(text);
  } catch (const std::exception&) {
    return std::nullopt;  // text that is no number is left out
  }
}

// The match is exact. "True" or a text with a space around it gives no value, and the key then
// stays out of the entry.
std::optional<json::value> Boolean(std::string_view text) {
  if (text == "是" || text == "TRUE" || text == "true") return json::value(true);
  if (text == "否" || text == "FALSE" || text == "false") return json::value(false);
  return std::nullopt;
}

// Text that does not parse and JSON of the wrong kind end in the same error: the invalid_argument
// is thrown inside the try so that the catch wraps it too. "[1]" with `object` true takes that
// way. An empty title leaves "colTitle" out of the error's data.
json::value ParsedAs(std::string_view text, bool object, int64_t code, uint32_t row, const std::string& title) {
  try {
    json::value v = json::Parse(text);
    if (object ? v.is_object() : v.is_array()) return v;
    throw std::invalid_argument(object ? "不是JSON对象" : "不是JSON数组");
  } catch (const std::exception&) {
    json::object data{{"index", row}};
    if (!title.empty()) data["colTitle"] = title;
    throw errors::Wrap400ErrResponse(std::current_exception(), code, data, "");
  }
}

}  // namespace

std::map<std::string, Column> ColumnsOf(const std::string& columns_json) {
  std::map<std::string, Column> out;
  if (!columns_json.empty()) {
    json::value list;
    list = errors::WithCode(codes::kBadColumns, [&] { return json::Parse(columns_json); });
    if (!list.is_array()) throw errors::New400Response(codes::kBadColumns, "columns 不是列表");
    for (const json::value& item : list.get_array()) {
      if (!item.is_object()) continue;
      const json::object& o = item.get_object();
      // An item without a "type" gets an empty one, which ConvertCell handles in its last branch
      // by storing the raw text.
      out[TextIn(o, "title")] = Column{TextIn(o, "name"), TextIn(o, "type")};
    }
  }
  // A request that defines this title itself keeps its own column. The type "modifyUser" matches
  // no branch of ConvertCell, so the cell's text is stored unchanged.
  if (!out.contains("更新人员")) out["更新人员"] = Column{"modifyUser", "modifyUser"};
  return out;
}

// The request's columns win: if they name "端口", `fixed` stays false and the cell goes through the
// full conversion by type. A title found in neither place leaves `column` null, which ConvertCell
// takes as a cell to skip.
TitleColumn ColumnOfTitle(const std::map<std::string, Column>& columns, std::string title) {
  TitleColumn out;
  if (auto found = columns.find(title); found != columns.end()) {
    out.column = &found->second;
  } else if (auto fixed = FixedColumns().find(title); fixed != FixedColumns().end()) {
    out.column = &fixed->second;
    out.fixed = true;
  }
  // Moved last, because both lookups above still read the title.
  out.title = std::move(title);
  return out;
}

void ConvertCell(const TitleColumn& column, const std::string& prop, std::string_view text, uint32_t row,
                 const std::string& asset_id, const WarningKindOf& kinds, json::object& entry) {
  if (!column.column) return;
  const Column& c = *column.column;
  const std::string& title = column.title;
  // Fixed columns hold plain values, so a bad cell raises no error here: "502" under "端口" sets
  // "port" to a number, while "abc" sets nothing.
  if (column.fixed) {
    std::optional<json::value> v = c.type == "int" || c.type == "number" ? Number(text)
                                   : c.type == "boolean"                ? Boolean(text)
                                                                        : std::optional<json::value>(json::value(text));
    if (v) entry[c.name] = std::move(*v);
    return;
  }
  const bool rules = prop == "warning.rules";
  std::optional<json::value> v;
  if (c.type == "int" || c.type == "number") {
    v = Number(text);
  } else if (c.type == "boolean") {
    v = Boolean(text);
  } else if (c.type == "array") {
    if (!rules) {
      v = ParsedAs(text, false, codes::kNotJSONList, row, title);
    } else if (title == "关注数据") {
      v = IdObjects(text);
    } else if (title == "白名单资产" || title == "黑名单资产") {
      // In an array column the ids stay plain texts, "a2,a3" giving ["a2","a3"]; the string branch
      // below makes [{"id":"a2"},{"id":"a3"}] from the same cell.
      v = Texts(text);
    } else {
      v = json::value(text);
    }
  } else if (c.type == "object") {
    if (!rules) {
      v = ParsedAs(text, true, codes::kNotJSONObject, row, title);
    } else if (title == "报警逻辑") {
      // Caught just to log the asset's id, which the error does not carry; the bare throw passes
      // the same exception on.
      try {
        v = ParsedAs(text, true, codes::kBadWarnLogic, row, "");
      } catch (const errors::ResponseError&) {
        logger::Errorf("获取当前资产(%s)的报警逻辑解序列化失败:%s", asset_id, "不是JSON对象");
        throw;
      }
    } else {
      v = json::value(text);
    }
  } else if (c.type == "string") {
    // Tested before the value is stored, so a refused id ends the conversion with the entry
    // unchanged.
    if ((prop == "device.tags" || prop == "computed.tags") && c.name == "id") {
      if (util::rules::HasOnlyNumTagID(text))
        throw errors::New400ErrResponse(codes::kNumericAssetID, {{"index", row}}, "");
      if (util::rules::HasSpecialCharacterTagID(text))
        throw errors::New400ErrResponse(codes::kSpecialCharAssetID, {{"index", row}}, "");
    }
    if (!rules) {
      v = json::value(text);
    } else if (title == "关注数据") {
      v = IdObjects(text);
    } else if (title == "白名单资产" || title == "黑名单资产") {
      v = IdObjects(text);
    } else if (title == "范围限定") {
      // Texts other than these two leave `v` empty, and the key is not set.
      if (text == "白名单") v = json::value("white");
      else if (text == "黑名单") v = json::value("black");
    } else if (title == "报警类别") {
      // Whatever the lookup throws becomes a 400 error naming the row and the asset.
      try {
        v = json::value(kinds(std::string(text)));
      } catch (const std::exception&) {
        throw errors::Wrap400ErrResponse(std::current_exception(), codes::kAssetCellFailed,
                                         {{"index", row}, {"id", asset_id}}, "");
      }
    } else if (title == "报警逻辑") {
      v = ParsedAs(text, true, codes::kBadWarnLogic, row, "");
    } else {
      v = json::value(text);
    }
  } else {
    v = json::value(text);
  }
  if (v) entry[c.name] = std::move(*v);
}

void CheckRow(const std::string& prop, uint32_t row, json::object& entry) {
  // The tests run from absent to empty to wrong type, and 0 means the field passes. A number under
  // "name" gives kCellNotText, an empty string kBlankCell. The first failing field throws, so
  // later ones are not reported.
  auto require = [&](const char* key, const char* label, bool text_only) {
    const json::value* v = entry.if_contains(key);
    const int64_t code = !v                                          ? codes::kMissingCell
                         : v->is_string() && v->get_string().empty() ? codes::kBlankCell
                         : !v->is_string() && text_only              ? codes::kCellNotText
                                                                     : 0;
    if (code != 0) throw errors::New400ErrResponse(code, json::object{{"index", row}, {"field", label}}, "");
  };
  if (prop.find("tags") != std::string::npos) {
    require("id", "数据点标识", true);
    require("name", "数据点名称", true);
  }
  if (prop == "warning.rules") {
    require("warningname", "报警规则名称", true);
    require("type", "报警类别", true);
    require("level", "报警级别", true);
    require("description", "报警描述", true);
    // The logic may be an object, so it need only be present and not an empty string.
    require("logic", "报警逻辑", false);
    // Set after the checks and over whatever "id" the sheet supplied, so merging rules by "id"
    // finds no stored match and appends the row.
    entry["id"] = crypto::NewObjectID();
  }
}

}  // namespace table_record::logic
