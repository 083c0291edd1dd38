/*
 * Decides whether one record event starts one flow and, if it does, turns the event document in
 * place into that flow's trigger data. GetExtModifyData drives it: it fills the flow's query,
 * branches on event and selection type, converts dates and relations, asks the data source whether
 * the record passes the filter, and then adds old values, empty columns and the acting user. A
 * stop is signalled by an exception, and by then the event may already be altered. Field changes
 * are compared on raw values, so that comparison has to come before the conversions.
 */
#include "core/flow/data/record_data.h"

#include <exception>
#include <vector>

#include "core/flow/errors.h"
#include "core/flow/start.h"
#include "core/flow/data/templates.h"
#include "core/flow/triggers/triggers.h"
#include "lib/cache/caches.h"
#include "lib/log/logger.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace flow::logic {

namespace {

// JSON numbers compare by value, whatever kind the reader gave them.
bool DeepEqual(const json::value& a, const json::value& b) {
  if (a.is_number() && b.is_number()) return a.to_number<double>() == b.to_number<double>();
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto &x = a.get_array(), &y = b.get_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!DeepEqual(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto &x = a.get_object(), &y = b.get_object();
    if (x.size() != y.size()) return false;
    // With equal sizes, finding each key of one side in the other is enough, and the order of keys
    // does not matter.
    for (const auto& [k, v] : x) {
      const json::value* w = y.if_contains(k);
      if (!w || !DeepEqual(v, *w)) return false;
    }
    return true;
  }
  return a == b;
}

// The shared static null lets callers keep a reference or pointer to the result even when the
// document has no id.
const json::value& IdOf(const json::object& doc) {
  static const json::value kNull;
  const json::value* id = doc.if_contains("id");
  return id ? *id : kNull;
}

// Reduces related records to their ids, so a renamed record with the same id compares equal. Order
// still counts: ids 1, 2 against 2, 1 are a change.
json::array IdDocuments(const json::array& list) {
  json::array out;
  for (const auto& e : list) {
    if (e.is_object()) out.push_back(json::object{{"id", IdOf(e.get_object())}});
  }
  return out;
}

// Ids of a relation, old against new; combinations of other kinds count as unchanged.
bool RelationChanged(const json::value& was, const json::value& now) {
  // A text is taken as the id itself and a document gives its "id", so "7" against
  // {"id":"7","name":"x"} is unchanged.
  const json::value* old_id = was.is_string() ? &was : was.is_object() ? &IdOf(was.get_object()) : nullptr;
  if (old_id && (now.is_string() || now.is_object())) {
    const json::value& new_id = now.is_string() ? now : IdOf(now.get_object());
    return !DeepEqual(*old_id, new_id);
  }
  if (was.is_array() && now.is_array()) {
    return !DeepEqual(IdDocuments(was.get_array()), IdDocuments(now.get_array()));
  }
  return false;
}

// A field type alone does not make a relation; a target or a related field must be set.
bool IsRelation(const Column& col) { return !col.relate_field.empty() || !col.relate_to.empty(); }

std::string IdText(const json::value& id) { return id.is_string() ? std::string(id.get_string()) : json::Marshal(id); }

json::object UserReference(const std::string& id, const json::value& name) {
  return json::object{{"#$user", json::object{{"id", id}, {"_tableName", "user"}, {"name", name}}}};
}

std::string NameOf(const json::object& user) { return TextOf(user, "name"); }

// An empty result means there is no known layout, and ConvertDates then leaves the text as it is.
std::string LayoutOfFormat(const Column& col) {
  if (col.format == "date") return "2006-01-02";
  if (col.format == "time") return "15:04:05";
  if (col.format == "datetime") return std::string(util::timex::kDateTimeLayout);
  if (col.format == "custom") return col.layout;
  return {};
}

// Rewrites date texts in the column's own layout. The input layout is derived from the text
// itself, and a text that does not parse stays unchanged. Only values are assigned, no keys added,
// so iterating over the event stays valid.
void ConvertDates(json::object& event, const Columns& columns) {
  for (auto& [key, value] : event) {
    if (!value.is_string()) continue;
    const auto col = columns.find(std::string(key));
    if (col == columns.end() || col->second.format.empty()) continue;
    const std::string layout = LayoutOfFormat(col->second);
    if (layout.empty()) continue;
    const std::string text(value.get_string());
    const auto t = util::timex::TryParse(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
    if (t) value = util::timex::Format(*t, util::timex::Layout(layout));
  }
}

// The display value, the id and, for related users, the user reference of one related
// document; false when the document lacks the display field.
bool Related(const Column& col, const json::object& doc, json::value& shown, json::value& id,
             std::optional<json::object>& user) {
  // The related field takes precedence over the display name, and this branch yields no user
  // reference.
  if (!col.relate_field.empty()) {
    const json::value* v = doc.if_contains(col.relate_field);
    if (!v) return false;
    shown = *v;
    id = IdOf(doc);
    return true;
  }
  const json::value* v = doc.if_contains(col.relate_name);
  if (!v) return false;
  shown = *v;
  id = IdOf(doc);
  // Without an id there is nothing to refer to, so a related user lacking one is shown but gets no
  // reference.
  if (col.relate_to == "user" && !id.is_null()) {
    const json::value* name = doc.if_contains("name");
    user = UserReference(IdText(id), name ? *name : json::value());
  }
  return true;
}

// Converts the fields of one event and collects the user references found on the way. It holds
// references to its arguments and Run moves the collected users out, so use it as a temporary and
// run it once.
class Conversion {
 public:
  Conversion(const ctx::Context& c, const Deps& deps, const std::string& project, const std::string& flow_id,
             const Columns& columns, json::object& event)
      : c_(c), deps_(deps), project_(project), flow_id_(flow_id), columns_(columns), event_(event) {}

  json::object Run() {
    // The keys are collected first because the conversion inserts "...Id" and "...Name" entries,
    // which can invalidate iterators over the event.
    std::vector<std::string> keys;
    for (const auto& [k, v] : event_) {
      if (!v.is_null()) keys.emplace_back(k);
    }
    for (const auto& key : keys) {
      // A copy, since Column may overwrite this very entry while User still needs the value as it
      // came.
      const json::value value = event_.at(key);
      if (const auto col = columns_.find(key); col != columns_.end()) Column(key, col->second, value);
      if (key == "creator" || key == "modifyUser") User(key, value);
    }
    return std::move(users_);
  }

 private:
  // Replaces a relation by its display value and puts the id beside it: with the display field
  // "name", "dept" holding {"id":"d1","name":"Sales"} becomes "dept":"Sales" and "deptId":"d1". A
  // document without the display field stays whole.
  void Column(const std::string& key, const logic::Column& col, const json::value& value) {
    if (value.is_object() && IsRelation(col)) {
      json::value shown, id;
      std::optional<json::object> user;
      if (!Related(col, value.get_object(), shown, id, user)) return;
      event_[key] = std::move(shown);
      event_[key + "Id"] = std::move(id);
      if (user) users_[key] = std::move(*user);
    } else if (value.is_array() && IsRelation(col)) {
      // Display values and ids are pushed in pairs, so equal positions belong to the same record;
      // skipped elements appear in neither list.
      json::array shown_list, ids, users;
      for (const auto& e : value.get_array()) {
        if (!e.is_object()) continue;
        json::value shown, id;
        std::optional<json::object> user;
        if (!Related(col, e.get_object(), shown, id, user)) continue;
        shown_list.push_back(std::move(shown));
        ids.push_back(std::move(id));
        if (user) users.push_back(std::move(*user));
      }
      // If no element could be shown, the original list is kept instead of being replaced by an
      // empty one.
      if (!shown_list.empty()) event_[key] = std::move(shown_list);
      if (!ids.empty()) event_[key + "Id"] = std::move(ids);
      if (!users.empty()) users_[key] = std::move(users);
    } else if (value.is_string() && col.field_type == "select") {
      for (size_t i = 0; i < col.options.size(); ++i) {
        if (col.options[i] != value.get_string()) continue;
        // An option without a title at its position keeps its stored value: with options a, b and
        // the single title A, "a" becomes "A" and "b" stays.
        if (i < col.option_titles.size()) {
          event_[key] = col.option_titles[i];
          break;
        }
      }
    }
  }

  // A text is an id whose name comes from the user cache; a document already carries its name, so
  // no cache read is needed.
  void User(const std::string& key, const json::value& value) {
    if (value.is_string()) {
      const std::string id(value.get_string());
      try {
        cache::Document user = deps_.caches->users->Get(c_, project_, id);
        if (user && !user->empty()) {
          event_[key + "Name"] = NameOf(*user);
          users_[key] = UserReference(id, json::value(NameOf(*user)));
        }
      } catch (const std::exception& e) {
        // A failed lookup costs only the name and the reference; the flow itself goes on.
        logger::WithContext(c_).Errorf("流程 %s 处理用户字段时获取用户 %s 缓存失败,%v", flow_id_, id, e);
      }
    } else if (value.is_object()) {
      const json::object& doc = value.get_object();
      const json::value* name = doc.if_contains("name");
      users_[key] = UserReference(IdText(IdOf(doc)), name ? *name : json::value());
      event_[key].get_object().erase("pageSetting");
    }
  }

  const ctx::Context& c_;
  const Deps& deps_;
  const std::string& project_;
  const std::string& flow_id_;
  const Columns& columns_;
  json::object& event_;
  json::object users_;
};

// An empty filter document counts as no filter, so such a flow runs without a record query.
bool HasFilter(const json::object& query) {
  const json::value* f = query.if_contains("filter");
  return f && f->is_object() && !f->get_object().empty();
}

// Whether the record is among those the query selects. A query without window or
// grouping is narrowed to the record's id, which reads one row for the same verdict.
bool RecordMatches(const ctx::Context& c, const Deps& deps, const std::string& project, const std::string& table,
                   const json::object& query, const json::value& id) {
  // Works on a copy, so the narrowing never reaches the flow's settings. The query must have a
  // "filter", which HasFilter establishes beforehand.
  json::object q = query;
  // A window or grouping depends on the whole result. With "limit" 10 the question is whether the
  // record is among those ten rows, and adding its id to the filter would change that answer.
  const bool narrowable = !q.contains("limit") && !q.contains("skip") && !q.contains("groupBy") &&
                          !q.contains("groupFields") && !q.contains("distinct");
  if (narrowable) {
    q["filter"] = json::object{{"$and", json::array{q.at("filter"), json::object{{"id", id}}}}};
    q["limit"] = 1;
  }
  json::value rows;
  try {
    deps.data->QueryData(c, project, table, q, &rows);
  } catch (const std::exception& e) {
    Fail("查询表记录失败,%s", e);
  }
  if (!rows.is_array()) return false;
  for (const auto& r : rows.get_array()) {
    // The id is checked even after narrowing, and rows without an "id" cannot match.
    if (r.is_object() && r.get_object().contains("id") && r.get_object().at("id") == id) return true;
  }
  return false;
}

}  // namespace

// An unknown word gives two empty texts.
RecordEvent RecordEventOf(std::string_view word) {
  if (word == "表记录增加" || word == "工作表记录增加") return {"新增记录时", "表记录增加"};
  if (word == "表记录修改" || word == "工作表记录修改") return {"更新记录时", "表记录修改"};
  if (word == "表记录删除" || word == "工作表记录删除") return {"删除记录时", "表记录删除"};
  if (word == "新增或更新记录时") return {"添加或更新记录时", ""};
  return {};
}

bool ChangedField(const json::array& fields, const json::object& event, const json::object& old,
                  const Columns& columns) {
  // One changed field is enough. Fields absent from the event are passed over, so a non-empty list
  // of which none was sent yields false.
  if (fields.empty()) return true;
  for (const auto& f : fields) {
    if (!f.is_string()) continue;
    const json::value* now = event.if_contains(f.get_string());
    if (!now) continue;
    const json::value* was = old.if_contains(f.get_string());
    // A field with no old value counts as changed, even when the new value is null.
    if (!was || was->is_null()) return true;
    const auto col = columns.find(std::string(f.get_string()));
    const bool changed = col != columns.end() && IsRelation(col->second) ? RelationChanged(*was, *now)
                                                                          : !DeepEqual(*was, *now);
    if (changed) return true;
  }
  return false;
}

void GetExtModifyData(const ctx::Context& c, const Deps& deps, const std::string& project,
                      const std::string& user_id, std::string_view operation, const std::string& flow_id,
                      json::object& settings, std::string_view variables, json::object& event,
                      const json::object& old) {
  const json::value* table_doc = settings.if_contains("table");
  const std::string table =
      table_doc && table_doc->is_object() ? TextOf(table_doc->get_object(), "id") : std::string();
  Columns columns;
  try {
    columns = GetTableSchemaColsNameMap(c, *deps.caches->tables, project, table);
  } catch (const std::exception& e) {
    Fail("解析表字段失败,%s", e);
  }

  // "@#$" in a query stands for "$", which the templates would read as their own.
  json::value query = json::object();
  // Works on the serialized text so that keys are reached as well as values: "@#$or" becomes "$or"
  // before the templates are filled. A missing or null query stays an empty document, hence no
  // filter.
  if (const json::value* q = settings.if_contains("query"); q && !q->is_null()) {
    std::string text;
    try {
      text = json::Marshal(*q);
    } catch (const std::exception& e) {
      Fail("序列化过滤参数失败,%s", e);
    }
    for (size_t at = text.find("@#$"); at != std::string::npos; at = text.find("@#$", at + 1)) {
      text.replace(at, 3, "$");
    }
    try {
      query = json::Parse(text);
    } catch (const std::exception& e) {
      Fail("解序列化过滤参数失败,%s", e);
    }
  }
  try {
    query = FillTemplates(c, deps, variables, query);
  } catch (const std::exception& e) {
    Fail("替换模板变量失败,%s", e);
  }
  if (!query.is_object()) Fail("替换后的模板变量类型不是对象");
  // Stored before the event is judged, because format_filter resolves the time words inside the
  // settings.
  settings["query"] = std::move(query);
  const json::object working_old = old;

  const std::string event_type = TextOf(settings, "eventType");
  const std::string select = TextOf(settings, "selectType");
  const auto format_filter = [&] { FormatTableDataFilter(c, settings, columns, flow_id, deps.clock); };
  // With picked records the event's id must be in the list; with a range or condition only the
  // time words are resolved here, and the filter query further down gives the verdict.
  const auto by_selection = [&] {
    if (select == "记录选择" || select == "设备选择") {
      const json::value* id = event.if_contains("id");
      if (!id || !id->is_string()) throw ErrExtModifyNotID();
      bool listed = false;
      if (const json::value* records = settings.if_contains("selectRecord"); records && records->is_array()) {
        for (const auto& r : records->get_array()) {
          listed = listed || (r.is_object() && TextOf(r.get_object(), "id") == id->get_string());
        }
      }
      if (!listed) throw ErrExtModifyNotRecord();
    } else if (select == "范围定义" || select == "触发条件") {
      format_filter();
    }
  };
  if (event_type == "新增记录时") {
    format_filter();
  } else if (event_type == "更新记录时" || event_type == "添加或更新记录时") {
    if (operation == "add") {
      format_filter();
    } else {
      // A missing or malformed field list becomes an empty one, which lets any update pass.
      const json::value* fields = settings.if_contains("field");
      const json::array none;
      if (!ChangedField(fields && fields->is_array() ? fields->get_array() : none, event, working_old, columns)) {
        throw ErrExtModifyNotUpdateField();
      }
      by_selection();
    }
  } else if (event_type == "删除记录时") {
    by_selection();
  }

  // From here on the event holds display values, so nothing below may compare it with the old
  // record.
  ConvertDates(event, columns);
  json::object users = Conversion(c, deps, project, flow_id, columns, event).Run();

  // Deletion takes two passes. The first, with "_deleteTrigger", queries the filter and leaves a
  // mark in the event; the second goes by the mark alone. The flow id in the key, as in
  // "_isValid|F1", keeps the verdicts of several flows apart.
  const std::string valid_mark = "_isValid|" + flow_id;
  const bool pre_delete = event.contains("_deleteTrigger");
  if (HasFilter(settings.at("query").get_object())) {
    const json::value* id = event.if_contains("id");
    if (!id) Fail("表记录ID字段不存在");
    bool goes_on = false;
    if (event_type == "删除记录时" && !pre_delete) {
      goes_on = event.contains(valid_mark);
    } else {
      const bool matches = RecordMatches(c, deps, project, table, settings.at("query").get_object(), *id);
      if (event_type == "删除记录时") {
        // The first pass ends in the skip below even on a match; the mark stays because the event
        // is the caller's own document.
        if (matches) event[valid_mark] = true;
      } else {
        goes_on = matches && (event_type == "新增记录时" || event_type == "更新记录时" ||
                              event_type == "添加或更新记录时");
      }
    }
    if (!goes_on) throw ErrExtModifyNotRun();
  }
  // Reached by a first pass without a filter, which has nothing to mark and must not run the flow
  // yet.
  if (event_type == "删除记录时" && pre_delete) throw ErrExtModifyDeleteTrigger();

  // Fills only absent keys, so a field the event set to null stays null. Old values arrive after
  // the conversion and therefore keep their stored form.
  for (const auto& [k, v] : working_old) {
    if (!event.contains(k)) event[k] = v;
  }
  // Gives each column a key, null where neither event nor old record had one.
  for (const auto& [k, col] : columns) {
    if (!event.contains(k)) event[k] = nullptr;
  }
  event.erase(valid_mark);
  event["flowTriggerUser"] = user_id;
  event["extUserMap"] = std::move(users);
  json::object acting;
  try {
    // Unlike the lookup in Conversion, a cache failure here fails the flow. A user who is not
    // found still gets a reference with the id.
    if (cache::Document u = deps.caches->users->Get(c, project, user_id)) acting = *u;
  } catch (const std::exception& e) {
    Fail("处理用户字段时获取用户缓存失败,%s", e);
  }
  event["flowTriggerUserMap"] = UserReference(user_id, json::value(NameOf(acting)));
  if (const json::value* t = event.if_contains("_table")) {
    const json::value* title = event.if_contains("_title");
    event["#$table"] = json::object{{"id", *t}, {"_tableName", "table"}, {"title", title ? *title : json::value()}};
  }
}

}  // namespace flow::logic
