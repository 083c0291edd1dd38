// The workbook property update: one sheet per asset sets one list-valued property of its
// per-asset record, replacing the stored list or merging into it by an index key.
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame/errors.h"
#include "core/record/errors.h"
#include "core/table_record/errors.h"
#include "core/table_record/logic_impl.h"
#include "core/table_record/workbook/read_ahead.h"
#include "core/table_record/workbook/workbook_cells.h"
#include "lib/cache/settings_cache.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "lib/util/dotted_path.h"
#include "lib/xlsx/reader.h"

namespace table_record::logic {

namespace {

[[noreturn]] void FailRun(std::exception_ptr cause) {
  throw errors::Wrap400Err(std::move(cause), record::codes::kImportFailed);
}

[[noreturn]] void FailRun(const std::string& text) {
  FailRun(std::make_exception_ptr(std::runtime_error(text)));
}

std::string Trimmed(const std::string& s) { return boost::trim_copy(s); }

// The cell text without the white space at its ends (as boost::trim_copy under the classic
// locale), without a copy.
std::string_view TrimmedView(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The value at a dotted path of a document, or null.
const json::value* At(const json::object& doc, const std::string& path) {
  const json::object* at = &doc;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    const json::value* v = at->if_contains(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (!v || dot == std::string::npos) return v;
    if (!v->is_object()) return nullptr;
    at = &v->get_object();
    start = dot + 1;
  }
}

// Dotted keys of data-point rows ("range.max") become members of an object ("range"),
// which starts from the stored data point's object of that name when the asset has one.
void FoldDottedKeys(std::vector<json::object>& list, const json::value* stored_tags) {
  std::map<std::string, const json::object*> stored;
  if (stored_tags && stored_tags->is_array()) {
    for (const json::value& t : stored_tags->get_array()) {
      if (!t.is_object()) continue;
      const json::value* id = t.get_object().if_contains("id");
      if (id && id->is_string()) stored[std::string(id->get_string())] = &t.get_object();
    }
  }
  for (json::object& entry : list) {
    const json::value* id = entry.if_contains("id");
    if (!id || !id->is_string()) continue;
    auto point = stored.find(std::string(id->get_string()));
    std::vector<std::string> dotted;
    for (const auto& [key, v] : entry) {
      if (std::string_view(key).find('.') != std::string_view::npos) dotted.emplace_back(key);
    }
    for (const std::string& key : dotted) {
      size_t dot = key.find('.');
      const std::string first = key.substr(0, dot);
      std::string second = key.substr(dot + 1);
      second = second.substr(0, second.find('.'));
      if (first.empty() || second.empty()) continue;
      json::object base;
      if (json::value* own = entry.if_contains(first); own && own->is_object()) {
        base = own->get_object();
      } else if (point != stored.end()) {
        const json::value* kept = point->second->if_contains(first);
        if (kept && !kept->is_object()) continue;  // a stored null or non-object keeps the dotted key
        if (kept) base = kept->get_object();
      }
      base[second] = entry.at(key);
      entry[first] = std::move(base);
      entry.erase(key);
    }
  }
}

bool SameIndex(const json::object& a, const json::object& b, const std::string& index) {
  const json::value* x = a.if_contains(index);
  const json::value* y = b.if_contains(index);
  if (!x || !y) return !x && !y;
  return *x == *y;
}

// White and black lists of "warning.rules" name assets by id: the ones `asset_of` finds
// become {"id", "name", "uid"}, the others are left out.
template <class AssetOf>
void ResolveAssetLists(std::vector<json::object>& list, const AssetOf& asset_of) {
  std::map<std::string, json::value> found;
  for (const json::object& entry : list) {
    for (const char* key : {"whiteList", "blackList"}) {
      const json::value* ids = entry.if_contains(key);
      if (!ids || !ids->is_array()) continue;
      for (const json::value& id : ids->get_array()) {
        if (!id.is_string() || found.contains(std::string(id.get_string()))) continue;
        const std::string text(id.get_string());
        json::object asset = asset_of(text);
        found[text] = asset.empty() ? json::value(nullptr)
                                    : json::value(json::object{{"id", text}, {"name", asset["name"]}, {"uid", text}});
      }
    }
  }
  for (json::object& entry : list) {
    for (const char* key : {"whiteList", "blackList"}) {
      json::value* ids = entry.if_contains(key);
      if (!ids || !ids->is_array()) continue;
      json::array kept;
      for (const json::value& id : ids->get_array()) {
        if (!id.is_string()) continue;
        const json::value& asset = found[std::string(id.get_string())];
        if (!asset.is_null()) kept.push_back(asset);
      }
      *ids = std::move(kept);
    }
  }
}

// Whether an entry of the list has a dotted key.
bool HasDottedKeys(const std::vector<json::object>& list) {
  return std::any_of(list.begin(), list.end(), [](const json::object& entry) {
    return std::any_of(entry.begin(), entry.end(), [](const auto& member) {
      return std::string_view(member.key()).find('.') != std::string_view::npos;
    });
  });
}

// The stored list of the property with the sheet's entries merged in: an entry replaces
// the stored one of its index, any other is added.
json::array MergedList(std::vector<json::object>& list, const json::object& stored, const std::string& prop,
                       const std::string& index, const std::string& asset_id) {
  json::array result;
  if (const json::value* old = At(stored, prop); old && !old->is_null()) {
    if (!old->is_array()) FailRun("资产(" + asset_id + ")已存的" + prop + "不是对象列表");
    for (const json::value& e : old->get_array()) {
      if (!e.is_object()) FailRun("资产(" + asset_id + ")已存的" + prop + "不是对象列表");
      result.push_back(e);
    }
  }
  for (json::object& entry : list) {
    bool replaced = false;
    for (json::value& e : result) {
      if (SameIndex(e.get_object(), entry, index)) {
        e = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) result.push_back(entry);
  }
  return result;
}

}  // namespace

json::object TableRecord::UpdatePropExcel(const ctx::Context& c, const Caller& who, const WorkbookInput& in) const {
  if (in.prop.empty()) throw errors::New400Response(codes::kBadColumns, "缺少参数prop");
  const std::string model_id = Trimmed(in.model_id);
  if (model_id.empty()) throw errors::New400Response(frame::codes::kBlankModelID, "表ID为空");
  const json::object model = Model(c, who.project, model_id);
  if (model.empty()) throw errors::New400Response(frame::codes::kNoSuchModel, "表不存在");
  const std::map<std::string, Column> columns = ColumnsOf(in.columns);

  xlsx::Result<xlsx::Workbook> book = xlsx::Workbook::OpenFile(in.path, deps_.workbook_limits);
  if (!book.ok()) FailRun(book.failure().Text());
  const std::string& prop = in.prop;
  const std::string kind = prop.find("device.tags") != std::string::npos     ? "数据点"
                           : prop.find("warning.rules") != std::string::npos ? "报警规则"
                                                                              : "";
  WarningKindOf kinds = [&](const std::string& name) -> std::string {
    if (!deps_.settings_cache) throw std::runtime_error("未找到数据");
    return deps_.settings_cache->GetByWarnKindName(c, who.project, name);
  };
  // An asset of the model the caller may view, or {}.
  auto visible_asset = [&](const std::string& id) -> json::object {
    if (id.empty()) return {};
    json::object asset = deps_.store->Asset(c, who.project, false, model, id);
    if (asset.empty() || !MayReach(c, who, model, id, false)) return {};
    return asset;
  };

  // One sheet's rows as the property's list, read and converted while the sheets before it
  // are written.
  struct SheetList {
    std::string asset_id;
    std::vector<json::object> list;
  };
  auto read_sheet = [&](size_t s) {
    SheetList sheet{Trimmed(book.value().Sheets()[s].name), {}};
    const std::string& asset_id = sheet.asset_id;
    std::vector<json::object>& list = sheet.list;
    // Each title's column, found once for the sheet.
    std::map<uint32_t, TitleColumn> titles;
    std::set<std::string, std::less<>> index_keys;  // the index keys of the rows taken so far
    try {
      auto read = book.value().ReadSheet(s, [&](xlsx::Row& row) {
        if (row.index == 1) {
          for (const xlsx::Cell& cell : row.cells) titles[cell.column] = ColumnOfTitle(columns, Trimmed(cell.text));
          return;
        }
        if (row.index < 1) return;
        json::object entry(row.cells.size());
        bool first_blank = true;
        for (const xlsx::Cell& cell : row.cells) {
          const std::string_view text = TrimmedView(cell.text);
          if (cell.column == 0) first_blank = text.empty();
          auto title = titles.find(cell.column);
          if (text.empty() || title == titles.end()) continue;
          ConvertCell(title->second, prop, text, row.index, asset_id, kinds, entry);
        }
        if (entry.empty() || first_blank) return;
        CheckRow(prop, row.index, entry);
        if (!in.index.empty()) {
          const json::value* key = entry.if_contains(in.index);
          // A later row with the key of an earlier one is left out.
          if (key && key->is_string() && !index_keys.emplace(key->get_string()).second) return;
        }
        list.push_back(std::move(entry));
      });
      if (!read.ok()) FailRun(read.failure().Text());
    } catch (const errors::ResponseError& e) {
      if (e.code() == record::codes::kImportFailed) throw;
      FailRun(std::current_exception());
    }
    return sheet;
  };
  constexpr size_t kSheetsAhead = 4;
  ReadAhead<SheetList> sheets(book.value().Sheets().size(), kSheetsAhead, read_sheet);

  int64_t success = 0;
  json::array fails;
  for (size_t s = 0; s < book.value().Sheets().size(); ++s) {
    SheetList sheet = sheets.Next();
    const std::string& asset_id = sheet.asset_id;
    std::vector<json::object>& list = sheet.list;

    if (prop == "warning.rules") ResolveAssetLists(list, visible_asset);

    const json::object asset = visible_asset(asset_id);
    if (asset.empty() || asset_id.empty()) {
      json::object doc{{prop, json::array(list.begin(), list.end())}, {"id", asset_id}};
      doc["reason"] = asset_id.empty() ? "资产(" + asset_id + ")的id不存在或格式错误" : "查询资产(" + asset_id + ")结果为空";
      fails.push_back(std::move(doc));
      continue;
    }
    // The asset's record as stored, read only for the fold and the merge that need it.
    const std::vector<std::string> ids = deps_.store->IdsOfPair(c, who.project, model_id, asset_id);
    const bool folds = prop == "device.tags" && HasDottedKeys(list);
    const bool merges = !in.index.empty() && in.override_flag != "true";
    json::object stored;
    if (!ids.empty() && (folds || merges)) {
      stored = deps_.store->GetPlain(c, who.project, false, ids.front(), model);
      Decode(stored);
    }
    if (folds) FoldDottedKeys(list, At(stored, "device.tags"));
    json::array result;
    if (in.index.empty() || in.override_flag == "true") {
      result = json::array(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    } else {
      result = MergedList(list, stored, prop, in.index, asset_id);
    }
    // No "id" of the sheet's: a new record gets an id of its own, as the asset id may name
    // a record of another model's asset already.
    json::object write{{"tableInfo", model_id}, {"tableData", asset_id}};
    const size_t count = result.size();
    if (ids.empty()) {
      // A new record takes the property in its nested form: dotted keys apply to stored
      // records only, and the list would be lost.
      util::path::BaseSet(&write, prop, ".", result);
    } else {
      write[prop] = std::move(result);
    }
    try {
      Create(c, who, write);
    } catch (...) {
      FailRun(std::make_exception_ptr(
          errors::Wrap400ErrResponse(std::current_exception(), codes::kAssetRowFailed, {{"id", asset_id}}, "")));
    }
    const json::value* name = asset.if_contains("name");
    WriteImportLog(c, who, kind, name && name->is_string() ? std::string(name->get_string()) : "", count, model_id,
                   asset_id);
    ++success;
  }
  if (deps_.mq) {
    try {
      deps_.mq->Publish(c, {"cronTask", who.project, "all"}, "");
    } catch (const std::exception& e) {
      logger::Warnf("发送计算点调度通知失败: %s", e.what());
    }
  }
  return json::object{{"status", "数据修改完成"},
                      {"successCount", success},
                      {"failCount", static_cast<int64_t>(fails.size())},
                      {"failList", std::move(fails)}};
}

}  // namespace table_record::logic
