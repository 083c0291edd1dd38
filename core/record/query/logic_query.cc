// A page of a model's records as a user may see them: the model checked, the option
// checked against the model's record layout before anything else is read, narrowed to the
// caller's view, its filter and projection rewritten, read (grouped, or plain with its
// relations), and each record enriched.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "core/kit/model_doc.h"
#include "core/record/errors.h"
#include "core/record/query/enrich/enrich.h"
#include "core/record/query/logic_impl.h"
#include "core/record/query/filter/query_check.h"
#include "core/record/query/filter/rewrite.h"
#include "lib/db/client.h"
#include "lib/entity/row.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "platform/ops/operations.h"

namespace record::query::logic {

using kit::model_doc::HasFeature;
using kit::model_doc::TextIn;

namespace {

// ReadModel asks the model store for these keys; a step that needs a further key of the model has
// to have it added here.
const std::vector<std::string> kModelKeys = {"schema", "permission", "function", "showField", "dataSource"};

// Only the exact text "true" selects the archive copy, so "pump" becomes "pump_@archive"; other
// texts read the live table.
std::string Collection(const std::string& table_id, const std::string& archive) {
  return archive == "true" ? table_id + "_@archive" : table_id;
}

// The record's id texts, in order.
json::array IdsOf(const std::vector<json::object>& records) {
  // Records without a text id are skipped, so the list may be shorter than the page and must not
  // be paired with the records by position.
  json::array ids;
  for (const auto& r : records) {
    if (const json::value* id = r.if_contains("id"); id && id->is_string()) ids.push_back(*id);
  }
  return ids;
}

// The filter and "id" among the ids, both to hold.
void KeepIds(json::object& filter, json::array ids) {
  // The condition is joined with $and instead of being written into the filter's "id", which would
  // overwrite an id condition already there. The filter {"id":"a"} with ids a and b becomes
  // {"$and":[{"id":"a"},{"id":{"$in":["a","b"]}}]}.
  json::object among{{"id", json::object{{"$in", std::move(ids)}}}};
  if (filter.empty()) {
    filter = std::move(among);
  } else {
    filter = json::object{{"$and", json::array{std::move(filter), std::move(among)}}};
  }
}

}  // namespace

json::object ReadModel(const store::TableData& store, const ctx::Context& c, const std::string& project,
                       const std::string& table_id) {
  // The model read is the existence check: no count of the model table before it, and a
  // model removed meanwhile is no model, so nothing is read without its permissions.
  if (std::all_of(table_id.begin(), table_id.end(), [](unsigned char ch) { return std::isspace(ch); })) {
    // all_of also holds for an empty range, so an empty id and one of blanks only are both refused
    // here.
    throw errors::New400Response(frame::codes::kBlankModelID, "表id为空");
  }
  std::optional<json::object> model = store.Model(c, project, table_id, kModelKeys);
  if (!model) {
    throw errors::NewResponseWithField(400, "", frame::codes::kNoSuchModel, json::object{{"id", table_id}},
                                       "表ID %s 不存在", table_id);
  }
  return std::move(*model);
}

// Sends the query document to the "getMany" interface for the records and, on request, the same
// document to the "count" interface for the total. The two fail differently: a failed record read
// is logged and gives an empty page, a failed count throws a 400 response.
Page TableData::DataSourceQuery(const ctx::Context& c, const QueryParam& in, const json::object& model,
                                const json::object& source) const {
  std::optional<json::object> doc;
  try {
    // Text that does not parse, or parses to something other than an object, leaves doc unset, and
    // the interface is then asked with an empty document.
    json::value parsed = json::Parse(in.query_string);
    if (parsed.is_object()) doc = std::move(parsed.get_object());
  } catch (const std::exception&) {
  }
  if (!doc) doc = json::object();
  Page page;
  const auto& platform = deps_.store->deps().platform;
  try {
    // A null platform is thrown inside the try so that it takes the same path as a failed call:
    // logged, then an empty page.
    if (!platform) throw std::runtime_error("数据服务不可用");
    const auto result = platform->DataInterfaceProxy(c, in.project, TextIn(source, "getMany"), doc);
    json::value body;
    try {
      body = json::Parse(result.body);
      if (!body.is_array()) throw std::invalid_argument("不是列表");
      // The whole list is checked before a record is moved out, so one element that is not an
      // object empties the page instead of leaving it half filled.
      for (const auto& e : body.get_array()) {
        if (!e.is_object()) throw std::invalid_argument("不是文档列表");
      }
    } catch (const std::exception& e) {
      logger::Errorf("DataInterfaceProxy api调用返回结果解序列化失败 %s", e.what());
      return {};
    }
    for (auto& e : body.get_array()) page.records.push_back(std::move(e.get_object()));
  } catch (const std::exception& e) {
    logger::Errorf("DataInterfaceProxy api调用返回结果失败 %s", e.what());
    return {};
  }
  // Only the boolean true asks for a count; the text "true" or the number 1 does not, and
  // page.count then keeps its initial value.
  const json::value* with_count = doc->if_contains("withCount");
  if (with_count && with_count->is_bool() && with_count->get_bool()) {
    const std::string count_key = TextIn(source, "count");
    if (count_key.empty()) throw errors::New400Response(codes::kNoCountInterface, "数据源数量接口为空");
    platform::ops::ProxyResult counted;
    try {
      counted = platform->DataInterfaceProxy(c, in.project, count_key, doc);
    } catch (...) {
      throw errors::WrapResponseWithField(std::current_exception(), 400, "", codes::kDataServiceFailed, nullptr, "");
    }
    const std::string& text = counted.body;
    // The entire body has to be the number: "42" is accepted, while an empty body, " 42", or "42"
    // followed by a line break is refused, since from_chars skips no blanks and must stop exactly
    // at the end.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), page.count);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
      throw errors::WrapResponseWithField(std::make_exception_ptr(std::invalid_argument(text)), 400, "",
                                          codes::kBadCountAnswer, nullptr, "");
    }
  }
  (void)model;
  return page;
}

Page TableData::Query(const ctx::Context& c, QueryParam& in) const {
  // q refers into the caller's parameter, so the narrowing and rewriting below change in.query
  // itself; after the call it no longer holds what was asked.
  db::QueryOption& q = in.query;
  const std::string collection = Collection(in.table_id, in.archive);
  // The default order is meant for plain reads: a caller's own sort wins, and a grouped read gets
  // none.
  if (q.sort.empty() && q.group_fields.empty() && q.group_by.empty()) q.sort = json::object{{"createTime_default", -1}};
  // Copied before the label, the shown fields and the department fields are added, so that
  // enrichment, settings and grouping can still go by what the caller asked for.
  const json::object projection_origin = q.project;

  const json::object model = ReadModel(*deps_.store, c, in.project, in.table_id);
  const ModelFields fields = ReadFields(model);
  const auto layout = deps_.store->deps().layouts->RecordLayout(in.project, model);
  CheckQuery(q, *layout, fields, deps_.store->db().dialect());

  const Reader reader = ReaderOf(c, in.project, in.user_id);
  // The scope narrows the option as checked, whatever text came beside it.
  if (!NarrowToView(c, reader, model, q)) return {};

  if (HasFeature(model, "dataSource")) {
    const json::value* source = model.if_contains("dataSource");
    if (source && source->is_object() && !TextIn(source->get_object(), "getMany").empty()) {
      // DataSourceQuery reads query_string and not the option, so narrowing q alone would not
      // reach the data service. For a scoped reader the text is therefore replaced by the narrowed
      // option; an unscoped reader's text goes out as it came. The copy leaves the caller's text
      // unchanged.
      QueryParam narrowed = in;
      // A caller under a scope has the data service read what the scope left.
      if (reader.scoped) narrowed.query_string = json::Marshal(q.ToJson());
      return DataSourceQuery(c, narrowed, model, source->get_object());
    }
  }

  if (!fields.label.empty()) q.project[fields.label] = 1;
  bool has_focus = q.project.contains("focus");
  if (fields.device) {
    // A top-level "focus" condition is answered from the user's focus rows for this table, not
    // from the records. If the rows name p1 and p2, the condition turns into an id among p1 and
    // p2; without a row the read ends with an empty page.
    if (json::value* focus = q.filter.if_contains("focus")) {
      const std::vector<entity::Row> rows =
          deps_.store->FocusRows(c, in.project, {{"userId", in.user_id}, {"focus", *focus}, {"tableId", in.table_id}});
      if (rows.empty()) return {};
      json::array ids;
      for (const auto& row : rows) ids.push_back(json::string(row.Text("tableDataId")));
      // The pointer taken above leads into this filter and is invalid once the key is erased, so
      // FocusRows has to have used it before this point.
      q.filter.erase("focus");
      KeepIds(q.filter, std::move(ids));
      has_focus = true;
    }
  }
  // These two steps run after the label and the focus ids were added, so the additions pass
  // through the same rewriting as the caller's own fields and conditions.
  ProjectShownFields(q.project, fields);
  RewriteFilter(q.filter, q.project, fields, true);

  if (!q.group_by.empty() || !q.group_fields.empty()) return Grouped(c, reader, in, model, fields, projection_origin);

  const Departments depts = DepartmentsOf(c, in.project, model);
  // "_department" stands for the model's department fields: with one such field, dept, the
  // projection {"_department":1} becomes {"dept":1} before storage sees it.
  if (q.project.contains("_department")) {
    q.project.erase("_department");
    for (const auto& [field, _] : depts.fields) q.project[field] = 1;
  }
  logger::Debugf("查询项目 %s 表 %s 记录", in.project, collection);
  store::Page read = deps_.store->Query(c, in.project, collection, q, fields.relations, model,
                                        RelatedScopeOf(c, reader), &fields.formats);
  const json::array ids = IdsOf(read.records);
  std::map<std::string, bool> focus;
  // Focus flags cost a read of their own, so they are fetched only for a device model whose caller
  // projected "focus" or filtered by it.
  const bool with_focus = has_focus && fields.device;
  if (with_focus) focus = FocusOf(c, in.project, in.user_id, in.table_id, ids);

  // The enrichment holds pointers to locals of this call, and its callback captures by reference,
  // so it must not be kept beyond the function.
  Enrichment e;
  e.fields = &fields;
  e.departments = &depts;
  e.table_id = in.table_id;
  e.projection = &projection_origin;
  e.scoped = reader.scoped;
  e.focus = with_focus ? &focus : nullptr;
  e.fill_warning = [&](json::object& w) { FillWarning(c, in.project, w, depts.has_department); };
  for (auto& record : read.records) EnrichRecord(record, e);

  // Only scoped readers get the two permission flags. For an unscoped reader the records carry no
  // flags set here, which is not the same as false.
  if (reader.scoped && !ids.empty()) {
    const std::set<std::string> editable = Editable(c, reader, model, collection, fields, ids);
    for (auto& record : read.records) {
      const json::value* id = record.if_contains("id");
      if (id == nullptr || !id->is_string()) continue;
      // Both flags come from the one Editable answer: if it holds only p1, then p1 gets true for
      // editing and deleting, and p2 gets false for both.
      const bool may = editable.count(std::string(id->get_string())) != 0;
      record["editPermission"] = may;
      record["deletePermission"] = may;
    }
  }
  AttachSettings(c, in.project, in.archive == "true", model, projection_origin, read.records);
  return Page{read.count, std::move(read.records)};
}

Page TableData::QueryByTableId(const ctx::Context& c, QueryParam& in) const {
  if (in.table_id.empty()) throw errors::New400Response(frame::codes::kBlankModelID, "表id为空");
  return Query(c, in);
}

// Strips the archive suffix to find the model: "pump_@archive" and "pump" both read the model
// pump. The size test is strict, so a table named just "_@archive" is looked up under that name
// instead of as an empty id.
json::object StorageModel(const store::TableData& store, const ctx::Context& c, const std::string& project,
                          const std::string& table) {
  constexpr std::string_view kArchive = "_@archive";
  const bool archive = table.size() > kArchive.size() && table.ends_with(kArchive);
  return ReadModel(store, c, project, archive ? table.substr(0, table.size() - kArchive.size()) : table);
}

std::vector<json::object> TableData::QueryByDB(const ctx::Context& c, const std::string& project,
                                               const std::string& table_id, db::QueryOption query) const {
  // Neither a user's view nor enrichment applies on this path; the records come back as the
  // store's Stored call gives them. The model is found without the archive suffix, but table_id is
  // passed on with it, so an archive table reads its own rows.
  const json::object model = StorageModel(*deps_.store, c, project, table_id);
  // Another service's option passes the same check as a user's: no unchecked name.
  CheckQuery(query, *deps_.store->deps().layouts->RecordLayout(project, model), ReadFields(model),
             deps_.store->db().dialect());
  return deps_.store->Stored(c, project, table_id, model, std::move(query));
}

}  // namespace record::query::logic
