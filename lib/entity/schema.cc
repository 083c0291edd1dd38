// Building a kind's field table and deriving its table description.
#include "lib/entity/schema.h"

#include <algorithm>

#include "lib/format/sprintf.h"

namespace entity {

Schema::Schema(std::string table, std::string camel) : camel_(std::move(camel)) {
  table_.name = std::move(table);
}

// The builders below all end here. An empty column makes a field that lives only in documents, an
// empty key one that has only a column. Set further options on the returned reference before
// adding the next field, as it points into the growing list.
Field& Schema::Add(FieldRule rule, std::string column, std::string key, DocType type, std::string comment) {
  Field f;
  f.rule = rule;
  f.key = std::move(key);
  f.type = type;
  f.column.name = std::move(column);
  f.column.comment = std::move(comment);
  // Read from the column's name, since the parameter has been moved from by now.
  f.column.json_key = f.column.name;
  fields_.push_back(std::move(f));
  ordered_ = false;  // the column order is made again when the table is finished
  return fields_.back();
}

// The primary key keeps the ids apart: a unique index of its own beside it would only be
// one more index to write with every row.
Field& Schema::Id(std::string comment) {
  Field& f = Add(FieldRule::kKeyText, "id", "id", DocType::kText, std::move(comment));
  f.column.not_null = true;
  f.column.primary_key = true;
  return f;
}

Field& Schema::Name(std::string comment, bool unique) {
  Field& f = Add(FieldRule::kKeyText, "name", "name", DocType::kText, std::move(comment));
  f.column.not_null = true;
  f.unique = unique;
  return f;
}

Field& Schema::KeyText(std::string column, std::string comment) {
  // Copied first, because the call below moves column away and the order in which arguments are
  // evaluated is not fixed.
  std::string key = column;
  Field& f = Add(FieldRule::kKeyText, std::move(column), std::move(key), DocType::kText, std::move(comment));
  f.column.not_null = true;
  return f;
}

Field& Schema::Text(std::string column, std::string comment) {
  std::string key = column;
  return Add(FieldRule::kOptText, std::move(column), std::move(key), DocType::kText, std::move(comment));
}

Field& Schema::Credential(std::string column, std::string comment) {
  std::string key = column;
  return Add(FieldRule::kCredential, std::move(column), std::move(key), DocType::kText, std::move(comment));
}

Field& Schema::TextAsIs(std::string column, std::string comment) {
  std::string key = column;
  Field& f = Add(FieldRule::kTextAsIs, std::move(column), std::move(key), DocType::kText, std::move(comment));
  // Lets an absent value stay apart from a given empty one: a report's type given as "" is kept.
  f.nullable = true;
  return f;
}

// A nullable scalar column whose document key equals its name.
Field& Schema::Scalar(std::string column, std::string comment, DocType type, ColumnType column_type) {
  std::string key = column;
  Field& f = Add(FieldRule::kScalar, std::move(column), std::move(key), type, std::move(comment));
  f.column.type = column_type;
  f.nullable = true;
  return f;
}

Field& Schema::Bool(std::string column, std::string comment) {
  return Scalar(std::move(column), std::move(comment), DocType::kBool, ColumnType::kBool);
}

Field& Schema::BoolAlways(std::string column, std::string comment) {
  std::string key = column;
  Field& f = Add(FieldRule::kBoolAlways, std::move(column), std::move(key), DocType::kBool, std::move(comment));
  f.column.type = ColumnType::kBool;
  return f;
}

Field& Schema::Int(std::string column, std::string comment) {
  return Scalar(std::move(column), std::move(comment), DocType::kInt, ColumnType::kInt64);
}

Field& Schema::Double(std::string column, std::string comment) {
  return Scalar(std::move(column), std::move(comment), DocType::kDouble, ColumnType::kDouble);
}

Field& Schema::Json(std::string column, std::string comment, DocType type, RecordRef record) {
  std::string key = column;
  Field& f = Add(FieldRule::kJson, std::move(column), std::move(key), type, std::move(comment));
  f.record = record;
  return f;
}

Field& Schema::AddTime(FieldRule rule, std::string column, std::string comment) {
  std::string key = column;
  Field& f = Add(rule, std::move(column), std::move(key), DocType::kTime, std::move(comment));
  f.column.type = ColumnType::kTime;
  return f;
}

Field& Schema::Time(std::string column, std::string comment) {
  return AddTime(FieldRule::kTime, std::move(column), std::move(comment));
}

Field& Schema::CreateTime(std::string comment, std::string column) {
  return AddTime(FieldRule::kStorageTime, std::move(column), std::move(comment)).NotNull().Filled();
}

Field& Schema::ModifyTime(std::string comment, std::string column) {
  return AddTime(FieldRule::kStorageTime, std::move(column), std::move(comment)).Filled(true);
}

// The column holds the related row's id, with a size of 24, and empty text stands for no relation.
// Finish gives it an index, such as idx_report_creator.
Field& Schema::Relation(std::string column, std::string comment, SchemaRef nested) {
  std::string key = column;
  Field& f = Add(FieldRule::kRelation, std::move(column), std::move(key), DocType::kDoc, std::move(comment));
  f.schema = nested;
  f.column.size = 24;
  f.indexed = true;
  f.default_empty = true;
  return f;
}

// No nested schema and no size of 24: the related record is handled as a plain object.
Field& Schema::RelationAny(std::string column, std::string comment) {
  std::string key = column;
  Field& f = Add(FieldRule::kRelationAny, std::move(column), std::move(key), DocType::kObject, std::move(comment));
  f.indexed = true;
  f.default_empty = true;
  return f;
}

Field& Schema::TreeParent(std::string column, std::string comment) {
  std::string key = column;
  return Add(FieldRule::kTreeParent, std::move(column), std::move(key), DocType::kAny, std::move(comment));
}

Field& Schema::RelatedList(std::string key, SchemaRef nested, std::string ids_key) {
  // The empty column keeps the list out of the table; Finish still gives it an error text, one
  // with an index in it.
  Field& f = Add(FieldRule::kRelatedList, "", std::move(key), DocType::kDocList, "");
  f.schema = nested;
  f.ids_key = std::move(ids_key);
  return f;
}

Field& Schema::Carried(std::string key, DocType type) {
  return Add(FieldRule::kCarried, "", std::move(key), type, "");
}

Field& Schema::DocOnly(std::string key, DocType type, RecordRef record, SchemaRef nested) {
  Field& f = Add(FieldRule::kDocOnly, "", std::move(key), type, "");
  f.record = record;
  f.schema = nested;
  return f;
}

Field& Schema::LinkId(std::string json_key) {
  Field& f = Add(FieldRule::kLinkId, "id", "", DocType::kInt, "");
  f.column.type = ColumnType::kUint64;
  f.column.primary_key = true;
  f.column.auto_increment = true;
  f.column.not_null = true;
  f.column.json_key = std::move(json_key);
  return f;
}

Field& Schema::LinkText(std::string column, std::string comment) {
  Field& f = KeyText(std::move(column), std::move(comment));
  // The cleared key is how LinkUnique recognises a link's columns.
  f.key.clear();
  return f;
}

Field& Schema::Custom(std::string column, std::string key, DocType type, ToHook to, FromHook from) {
  Field& f = Add(FieldRule::kCustom, std::move(column), std::move(key), type, "");
  f.to_hook = to;
  f.from_hook = from;
  return f;
}

// A leading minus asks for descending order: "-time" becomes the column time, descending. Nothing
// reaches the table until Finish.
void Schema::IndexOn(std::string name, bool unique, std::vector<std::string> columns) {
  Index idx;
  idx.name = std::move(name);
  idx.unique = unique;
  for (auto& c : columns) {
    IndexColumn ic;
    ic.descending = !c.empty() && c.front() == '-';
    ic.name = ic.descending ? c.substr(1) : c;
    idx.columns.push_back(std::move(ic));
  }
  named_indexes_.push_back(std::move(idx));
}

// Covers the text columns LinkText has added so far, in that order, so it belongs after them. With
// reportId and userId added, the index spans both; the LinkId column has another rule and is
// passed over.
void Schema::LinkUnique(std::string name) {
  std::vector<std::string> columns;
  for (const auto& f : fields_) {
    if (f.rule == FieldRule::kKeyText && f.key.empty() && !f.column.name.empty()) columns.push_back(f.column.name);
  }
  IndexOn(std::move(name), true, std::move(columns));
}

// Reaches the JSON fields added up to now; later ones are not marked.
void Schema::SecretsByNameInEveryDocument() {
  for (auto& f : fields_) {
    if (f.rule == FieldRule::kJson) f.SecretsByName();
  }
}

// Call once, after the last field: columns and indexes are appended to the table. Error texts a
// field already has are kept.
void Schema::Finish() {
  // Filled in two steps, the label now and the reason at failure. For camel report and label
  // DataList the first step gives "reportSchema field DataList err, %s", the doubled percent
  // having become a single one.
  const std::string to_default = camel_ + "Schema field %s err, %%s";
  const std::string from_default = camel_ + " field %s err, %%s";
  for (auto& f : fields_) {
    const std::string& label = f.label.empty() ? f.key : f.label;
    if (f.to_err.empty()) f.to_err = format::Sprintf(to_default, label);
    if (f.from_err.empty()) {
      // Also leaves %d for the position, which FailFromIndex fills before the reason.
      f.from_err = f.rule == FieldRule::kRelatedList
                       ? format::Sprintf(camel_ + " field %s index [%%d] err, %%s", label)
                       : format::Sprintf(from_default, label);
    }
    // Comes after the error texts, since fields without a column need those too.
    if (f.column.name.empty()) continue;
    table_.columns.push_back(f.column);
    // A field both unique and indexed gets one index, the unique one.
    if (f.unique || f.indexed) {
      Index idx;
      idx.name = "idx_" + table_.name + "_" + f.column.name;
      idx.unique = f.unique;
      idx.skips_empty = f.index_skips_empty;
      idx.columns.push_back(IndexColumn{f.column.name, false});
      table_.indexes.push_back(std::move(idx));
    }
  }
  // These follow the single-column indexes, in the order IndexOn was called.
  for (auto& idx : named_indexes_) table_.indexes.push_back(idx);
  if (nil_error_.empty()) nil_error_ = camel_ + " is nil";
  // Holds positions in fields_, sorted below by column name, which is also the order in which
  // Row::values runs. Positions, unlike pointers, stay right if the list moves.
  by_column_.clear();
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (!fields_[i].column.name.empty()) by_column_.push_back(i);
  }
  std::stable_sort(by_column_.begin(), by_column_.end(),
                   [&](size_t a, size_t b) { return fields_[a].column.name < fields_[b].column.name; });
  ordered_ = true;
}

// Tries fields in the order added, so the first with the key wins; null when none has it.
const Field* Schema::FindField(std::string_view key) const {
  for (const auto& f : fields_) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

void Schema::Throw(const Field* f, std::string text) const {
  // The hook, if set, may throw an error type of its own; if it returns, ConversionError is
  // thrown. The exception passed is the one being handled, or null outside a catch.
  if (raise_) raise_(*this, f, text, std::current_exception());
  throw ConversionError(text);
}

// A raw field passes the inner text on unchanged; others wrap it, as in "reportSchema field
// modifyTime err, " and then the reason.
void Schema::FailTo(const Field& f, std::string_view inner) const {
  Throw(&f, f.to_raw ? std::string(inner) : format::Sprintf(f.to_err, inner));
}

void Schema::FailFrom(const Field& f, std::string_view inner) const {
  Throw(&f, f.from_raw ? std::string(inner) : format::Sprintf(f.from_err, inner));
}

// The arguments follow the order of the text, position first, then reason. from_raw is not looked
// at here.
void Schema::FailFromIndex(const Field& f, size_t index, std::string_view inner) const {
  Throw(&f, format::Sprintf(f.from_err, index, inner));
}

void Schema::FailToIndex(const Field& f, size_t index, std::string_view inner) const {
  Throw(&f, format::Sprintf(f.to_err, index, inner));
}

}  // namespace entity
