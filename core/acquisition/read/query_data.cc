// QueryData: the records of a model for the flow triggers. The caller's query is rewritten
// for the model (relation ids, creator and modifier, time texts) and every record comes
// back annotated; grouped reads are answered as read.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/acquisition/annotate/annotate.h"
#include "core/acquisition/convention.h"
#include "core/acquisition/data_local_acquire.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"
#include "lib/util/time_zone.h"

namespace acquisition::logic {

namespace {

using ShowFields = std::map<std::string, std::vector<std::string>, std::less<>>;

// Keeps the order of first appearance, which a set would lose. The lists are short, so a plain
// scan is enough.
void AddOnce(std::vector<std::string>& list, std::string_view name) {
  for (const auto& n : list) {
    if (n == name) return;
  }
  list.emplace_back(name);
}

// The fields shown for the related record of each relation field.
ShowFields ShowFieldsOf(const json::object& model) {
  ShowFields out;
  // A return inside the callback skips that one property, which then has no entry in the map.
  ForEachRelationProperty(model, [&](std::string_view key, const json::object& prop) {
    std::vector<std::string> list;
    if (const json::string* relate_to = TextOf(prop, "relateTo")) {
      // An unknown kind has no shown fields. ProjectRelation still projects the field itself if it
      // is a relation, because it checks that separately.
      if (!SystemKindOf(*relate_to)) return;
      if (const json::string* show = TextOf(prop, "showField")) {
        list.emplace_back(*show);
      } else if (*relate_to != "Warning") {
        // A "User" relation without a showField shows "name", but a "Warning" without one gets no
        // entry at all.
        list.emplace_back("name");
      } else {
        return;
      }
    } else if (const json::value* relate = prop.if_contains("relate"); relate && relate->is_object()) {
      const json::object& r = relate->get_object();
      const auto add_keys = [&](const json::value* fields) {
        if (!fields || !fields->is_array()) return;
        for (const auto& f : fields->get_array()) {
          if (const json::string* k = f.is_object() ? TextOf(f.get_object(), "key") : nullptr) AddOnce(list, *k);
        }
      };
      // A relateName replaces the "fields" list, while relateShowFields is added in either case.
      // With relateName "f1" and relateShowFields "f1" and "f3" the list is f1, f3.
      if (const json::string* name = TextOf(r, "relateName")) {
        list.emplace_back(*name);
      } else {
        add_keys(r.if_contains("fields"));
      }
      add_keys(prop.if_contains("relateShowFields"));
    } else {
      return;
    }
    out.insert_or_assign(std::string(key), std::move(list));
  });
  return out;
}

// A text read with the layout; the condition's time text when it reads, else nothing.
std::optional<std::string> TimeByLayout(const util::timex::Layout& layout, std::string_view text) {
  // A text that names no zone is read as local time, and the result is written in local time as
  // well.
  const util::timex::Zone local = util::timex::Zone::Local();
  auto t = util::timex::TryParse(layout, text, local);
  if (!t) return std::nullopt;
  return util::timex::Format(t->In(local), util::timex::kDateTimeLayout);
}

// Text operands of a condition (or a text value itself) read as times where they read.
void TimesWhereTheyRead(json::value& v, const std::function<std::optional<util::timex::Layout>(std::string_view)>& layout_of,
                        bool text_value_too) {
  // Works one level deep: the text in {"$gte": "..."} is converted, but the texts inside a list
  // such as {"$in": [...]} are not. An operand with no layout, or one that does not parse, keeps
  // its text.
  const auto convert = [&](json::value& operand) {
    if (!operand.is_string()) return;
    auto layout = layout_of(operand.get_string());
    if (!layout) return;
    if (auto time = TimeByLayout(*layout, operand.get_string())) operand = json::string(*time);
  };
  if (v.is_object()) {
    for (auto& m : v.get_object()) convert(m.value());
  } else if (text_value_too) {
    convert(v);
  }
}

// Tells an operator document such as {"$in": [...]} from a plain one such as {"id": "x"}. Nested
// documents are not searched.
bool HasOperator(const json::value& v) {
  if (!v.is_object()) return false;
  for (const auto& m : v.get_object()) {
    if (m.key().find('$') != std::string_view::npos) return true;
  }
  return false;
}

// Removes "Id" wherever it stands, not just at the end: "ownerId" gives "owner" and "IdCardId"
// gives "Card". The match is case-sensitive, so "id" stays.
std::string WithoutEveryId(std::string_view key) {
  std::string out(key);
  for (size_t at; (at = out.find("Id")) != std::string::npos;) out.erase(at, 2);
  return out;
}

// A key without a dot comes back whole, since substr then takes everything. The view points into
// the key and must not outlive it.
std::string_view BeforeDot(std::string_view key) { return key.substr(0, key.find('.')); }

// The query rewritten for one model.
class RecordQuery {
 public:
  // Keeps references, so the arguments must outlive this object. QueryData calls
  // ReadPropertyTimes, AddProjection and RewriteFilter in that order; AddProjection reads the
  // condition keys as the caller wrote them, before RewriteFilter renames some.
  RecordQuery(db::QueryOption& q, const json::object& model, const FieldMap& relations, const ShowFields& shows,
              const ColumnMap& columns)
      : q_(q), model_(model), relations_(relations), shows_(shows), columns_(columns) {}

  // Operator documents under a formatted text property read their text operands as times.
  void ReadPropertyTimes() {
    const json::object* props = PropertiesOf(model_);
    if (!props) return;
    for (const auto& [key, def] : *props) {
      if (!def.is_object()) continue;
      const json::object& prop = def.get_object();
      const json::string* type = TextOf(prop, "type");
      const json::string* format = TextOf(prop, "format");
      json::value* condition = q_.filter.if_contains(key);
      // A plain text condition is left alone here; FormattedTimes deals with those later.
      if (!type || *type != "string" || !format || !condition || !condition->is_object()) continue;
      const json::string* layout = TextOf(prop, "layout");
      const std::string f(*format);
      // "date", "time" and "custom" fix the layout from the property, while "datetime" derives it
      // from each text. A "custom" property without a layout leaves its operands unchanged.
      TimesWhereTheyRead(*condition, [&](std::string_view text) -> std::optional<util::timex::Layout> {
        if (f == "date") return util::timex::Layout(util::timex::kDateLayout);
        if (f == "time") return util::timex::Layout("15:04:05");
        if (f == "custom" && layout) return util::timex::Layout(std::string_view(*layout));
        if (f == "datetime") return util::timex::FormatTimeFormat(text);
        return std::nullopt;
      }, false);
    }
  }

  void AddProjection(const std::string& label) {
    // The label field must be read even if the caller did not ask for it, as "_label" is filled
    // from it; QueryData takes it out again afterwards.
    if (!label.empty()) q_.project[label] = 1;
    // Without a filter the relations are taken from the projected keys, and the shown fields
    // inherit the value given there. With a filter they are taken from the condition keys and get
    // 1.
    if (q_.filter.empty()) {
      for (const auto& key : KeysOf(q_.project)) {
        // Copied because ProjectRelation adds members to the same object, which could move the
        // value.
        const json::value own = q_.project.at(key);
        ProjectRelation(BeforeDot(key), own);
      }
      return;
    }
    ForEveryConditionKey(q_.filter, [&](std::string_view key) {
      const std::string_view p = BeforeDot(key);
      if (relations_.contains(p)) ProjectRelation(p, 1);
      // The key is projected in full, so a condition on "creator.name" adds "creator.name" and not
      // the whole creator.
      if (p == "creator" || p == "modifyUser") q_.project[key] = 1;
    });
  }

  void RewriteFilter() {
    json::object& filter = q_.filter;
    // Works on a list of keys taken beforehand, because a move erases one member and adds another.
    // The steps below hand on the key under which the value now sits.
    for (const auto& key : KeysOf(filter)) {
      // With a relation "owner", {"ownerId": "u1"} becomes {"owner": "u1"} and "owner.id" joins
      // the projection.
      std::string at = RelationIds(filter, key);
      // Applies to conditions at the top of the filter; Nested has no such step for those inside
      // lists.
      if (at == "createTime" || at == "modifyTime") ConditionTimesOrFail(filter.at(at));
      at = CreatorIds(filter, at);
      // Goes through the documents of "$and" and through an "$or" list inside them, but no deeper.
      // A top-level "$or" gets one level.
      if (at == "$and") {
        ForEachDocument(filter.at(at), [&](json::object& d) {
          for (const auto& a : KeysOf(d)) {
            const std::string moved = Nested(d, a);
            if (moved.find("$or") == std::string::npos) continue;
            ForEachDocument(d.at(moved), [&](json::object& e) {
              for (const auto& b : KeysOf(e)) Nested(e, b);
            });
          }
        });
      } else if (at == "$or") {
        ForEachDocument(filter.at(at), [&](json::object& e) {
          for (const auto& b : KeysOf(e)) Nested(e, b);
        });
      }
      FormattedTimes(filter, at);
    }
  }

 private:
  // A value that is no list, and entries that are no objects, are passed over without an error.
  static void ForEachDocument(json::value& list, const std::function<void(json::object&)>& f) {
    if (!list.is_array()) return;
    for (auto& e : list.get_array()) {
      if (e.is_object()) f(e.get_object());
    }
  }

  // For "owner" with the shown field "name" and the value 1, the projection gains "owner" and
  // "owner.name". A name that is no relation adds nothing.
  void ProjectRelation(std::string_view p, const json::value& value) {
    auto it = shows_.find(p);
    if (!relations_.contains(p)) return;
    q_.project[p] = 1;
    if (it == shows_.end()) return;
    for (const auto& name : it->second) {
      if (!name.empty()) q_.project[std::string(p) + "." + name] = value;
    }
  }

  // Moves a usable value from `from` to `to`; answers where it now is.
  static std::string Move(json::object& doc, const std::string& from, const std::string& to) {
    // A text or an operator document moves; a number, a null, a bare list or a document such as
    // {"id": "x"} stays under its old key.
    json::value& v = doc.at(from);
    if (from == to || !(v.is_string() || HasOperator(v))) return from;
    // The value is taken out before the erase, which ends the life of the member that v refers to.
    json::value moved = std::move(v);
    doc.erase(from);
    doc[to] = std::move(moved);
    return to;
  }

  // A relation field's id condition ("<field>Id") is read under the field itself.
  std::string RelationIds(json::object& doc, const std::string& key) {
    // The bare field name matches as well: "owner" has no "Id" to remove, so "owner.id" is
    // projected and the condition stays where it is. The projection is added even when Move leaves
    // the value in place.
    const std::string field = WithoutEveryId(key);
    if (!relations_.contains(field)) return key;
    q_.project[field + ".id"] = 1;
    return Move(doc, key, field);
  }

  std::string CreatorIds(json::object& doc, const std::string& key) {
    // These two names are matched exactly, since creator and modifier need not be relations of the
    // model. Cutting two characters turns "modifyUserId" into "modifyUser".
    if (!doc.contains(key) || (key != "creatorId" && key != "modifyUserId")) return key;
    const std::string field = key.substr(0, key.size() - 2);
    q_.project[field + ".id"] = 1;
    q_.project[field + ".name"] = 1;
    return Move(doc, key, field);
  }

  // The rules a key inside a condition list gets; answers where its value now is.
  std::string Nested(json::object& doc, const std::string& key) {
    // Each step gets the key the one before it returned, because the original key may no longer
    // exist after a move.
    std::string at = CreatorIds(doc, RelationIds(doc, key));
    FormattedTimes(doc, at);
    return at;
  }

  // Differs from ReadPropertyTimes in two ways: a plain text value is converted too, and the
  // layout is derived from the text whatever format the column names.
  void FormattedTimes(json::object& doc, const std::string& key) {
    auto col = columns_.find(key);
    json::value* v = doc.if_contains(key);
    if (col == columns_.end() || col->second.format.empty() || !v) return;
    TimesWhereTheyRead(*v, [](std::string_view text) -> std::optional<util::timex::Layout> {
      return util::timex::FormatTimeFormat(text);
    }, true);
  }

  // The query is the one object changed through this class; the model and the maps are read only.
  db::QueryOption& q_;
  const json::object& model_;
  const FieldMap& relations_;
  const ShowFields& shows_;
  const ColumnMap& columns_;
};

}  // namespace

// Runs in stages: check the model, rewrite the query, read, annotate each record, then fetch the
// per-asset settings for the whole list in one read.
void DataLocalAcquire::QueryData(const ctx::Context& c, std::string_view project, std::string_view table,
                                 const json::value& query, Result result) {
  db::QueryOption q = ReadQuery(query);
  // Copied before the rewrite adds keys of its own. The label and settings steps below need to
  // know what the caller asked for.
  const json::object projection_origin = q.project;
  // Comes before the two model reads, which would answer a missing model with empty data instead
  // of a refusal.
  CheckModel(c, project, table);
  const ColumnMap columns = ReadColumns(c, project, table);
  const json::object model = ReadModel(c, project, table, json::object{{"schema", 1}, {"function", 1}, {"showField", 1}});
  const Relations relations = RelationsOf(model);
  const ShowFields shows = ShowFieldsOf(model);
  const std::string label = LabelField(model);

  RecordQuery rewrite(q, model, relations.targets, shows, columns);
  rewrite.ReadPropertyTimes();
  rewrite.AddProjection(label);
  if (!q.filter.empty()) rewrite.RewriteFilter();

  // Grouped rows use the rewritten query too, but get no permissions, label, links or settings.
  if (!q.group_by.empty() || !q.group_fields.empty()) {
    json::array rows;
    for (auto& row : x_.table_data->QueryGroup(c, project, table, model, q)) rows.emplace_back(std::move(row));
    Answer(rows, result);
    return;
  }
  std::vector<json::object> records = x_.table_data->Query(c, project, table, relations.targets, model, q);

  const FieldMap parents = x_.table_data->GetParentRecordFieldMap(model);
  const std::vector<std::string> dept_list = DeptTables(c, project);
  const std::set<std::string, std::less<>> dept_tables(dept_list.begin(), dept_list.end());
  const bool has_department_model = dept_tables.contains("department");
  const FieldMap dept_fields = x_.table_data->GetNewTableDeptFieldMap(dept_tables, model);
  const FieldMap dept_table_fields = x_.table_data->GetNewDeptIDTableDeptFieldMap(dept_tables, model);
  const std::string model_id(table);

  json::array ids;
  for (auto& record : records) {
    record["editPermission"] = true;
    record["deletePermission"] = true;
    if (const json::value* id = record.if_contains("id"); id && !id->is_null()) ids.push_back(*id);
    // The first pass works on values as stored: it resolves warning people, drops zero times and
    // collects parents. Decoding waits for the second pass, so parent references are built from
    // the undecoded values.
    for (const auto& key : KeysOf(record)) {
      json::value& v = record.at(key);
      if (relations.warning_fields.contains(key) && v.is_object()) {
        ResolveWarningPeople(*x_.warning_people, c, project, v.get_object(), !has_department_model);
      }
      if (IsZeroTime(v)) {
        record.erase(key);
        continue;
      }
      if (auto parent = parents.find(key); parent != parents.end()) {
        // AppendParents writes into the same record, which can move its members, so it is given a
        // copy instead of v.
        const json::value refs = v;
        AppendParents(record, parent->second, refs);
      }
    }
    record["_table"] = model_id;
    DepartmentLinks links;
    // The keys are listed afresh, since the first pass dropped zero times and may have added
    // "_parent".
    for (const auto& key : KeysOf(record)) {
      // The label and the department links take this undecoded copy, which also stays valid if the
      // member is erased below.
      const json::value v = record.at(key);
      record.at(key) = DecodedColumn(columns, key, v);
      if (key == label) {
        record["_label"] = v;
        // With the projection {"id": 1} and the label field "name", the record keeps "_label" and
        // loses "name". "id" is exempt because the settings step still looks records up by it.
        if (key != "id" && !projection_origin.contains(key)) record.erase(key);
      }
      if (auto dept = dept_fields.find(key); dept != dept_fields.end()) links.Add(dept->second, v);
    }
    links.WriteTo(record, dept_table_fields);
  }

  json::object settings_projection{{"tableData", 1}};
  for (const auto& f : FeaturesOf(model)) {
    // The first spelling found decides. For a feature "device", "_settings" asks for it along with
    // the other features, while "_settings.device" or plain "device" asks for it alone. The
    // caller's value is carried over as given.
    for (const std::string& entry : {std::string("_settings"), "_settings." + f, f}) {
      if (const json::value* asked = projection_origin.if_contains(entry)) {
        settings_projection[f] = *asked;
        break;
      }
    }
  }
  // A size of 1 means that just "tableData" is there and no feature was asked for, so the read is
  // skipped.
  if (settings_projection.size() > 1 && !ids.empty()) {
    auto rows = AssetRows(c, project, model, ids, std::move(settings_projection));
    for (auto& record : records) {
      const json::value* id = record.if_contains("id");
      if (!id || id->is_null()) continue;
      // The key is built as in GetData: a text id as it is, another id as its JSON text. A record
      // without a row gets no "_settings" here, whereas GetData writes an empty object.
      auto row = rows.find(id->is_string() ? std::string(id->get_string()) : json::Marshal(*id));
      if (row != rows.end()) record["_settings"] = SettingsOf(row->second);
    }
  }

  // The records are moved out, so this has to follow the last step that uses them. No records give
  // an empty list.
  json::array list;
  for (auto& record : records) list.emplace_back(std::move(record));
  Answer(list, result);
}

}  // namespace acquisition::logic
