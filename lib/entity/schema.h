// One record kind described once as a table of fields. From that table the engine derives
// the table name, the column and index description, the row defaults, the conversions
// between the document form (the API form, a JSON object) and the row form (the storage
// form), and the JSON form of documents and rows. Only irregular rules are written by hand,
// as hooks on their field.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/entity/credential.h"
#include "lib/entity/record.h"
#include "lib/entity/row.h"
#include "lib/entity/table.h"

namespace entity {

// A failed conversion; its text is the kind's error pattern around the inner message.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class FieldRule {
  kKeyText,      // required text: copied when non-empty, read back as stored
  kOptText,      // optional text: set when non-empty, else NULL
  kTextAsIs,     // nullable text: copied when present, an empty text included
  kScalar,       // nullable boolean or number, copied as it is
  kBoolAlways,   // boolean always stored, false included; NULL reads as false
  kJson,         // object, list or typed record stored as JSON text
  kTime,         // time read from the document's text
  kStorageTime,  // time that storage fills; never taken from the document
  kRelation,     // nested document whose id goes into the relation column
  kRelationAny,  // generic object: toString of its "id" member goes into the column
  kTreeParent,   // parent of a tree node: only a text "id" counts
  kRelatedList,  // related rows carried beside the row, with their id list
  kCarried,      // plain value carried beside the row, never stored
  kDocOnly,      // document key without a row side
  kLinkId,       // auto-increment id of a link table
  kCredential,   // text stored encrypted under the credential key
  kCustom,       // conversion written by hand
};

class Schema;
struct Field;
using ToHook = void (*)(const Schema&, const Field&, const boost::json::object& doc, Row& row);
using FromHook = void (*)(const Schema&, const Field&, const Row& row, boost::json::object& doc);

struct Field {
  FieldRule rule = FieldRule::kCustom;
  // Document side; key is empty for row-only fields.
  std::string key;
  DocType type = DocType::kText;
  bool nullable = false;  // a nullable value: only null is left out of the JSON form
  bool always = false;    // written in the JSON form even when empty
  RecordRef record = nullptr;
  SchemaRef schema = nullptr;
  // Row side; column.name is empty for fields that are never stored.
  Column column;
  bool indexed = false;        // a plain index of its own
  bool index_skips_empty = false;  // its index leaves out the rows where it is null or empty text
  bool unique = false;         // a unique index of its own
  bool default_empty = false;  // a nullable column that holds "" rather than NULL when unset
  // Rule options.
  bool min1 = false;              // stored only with at least one member or element
  bool empty_on_null = false;     // NULL reads as an empty object
  bool skip_empty_text = false;   // an empty stored text reads as absent
  bool zero_when_null = false;    // NULL reads as the zero value (records, times)
  bool no_to = false;             // not taken from the document
  bool no_from = false;           // not shown in the document
  bool hidden = false;            // kept out of the document and of its JSON form (secrets)
  bool lenient = false;           // a failing related row reads as an empty document
  bool id_only = false;           // without a carried row, a non-empty id reads as {"id"}
  bool always_id_doc = false;     // without a carried row, the id always reads as {"id"}
  bool keep_parent = false;       // the tree parent object rides beside the row
  bool parent_id_always = false;  // "parentId" shows the parent column even without the object
  bool ids_always = false;        // the id list is shown even without related rows
  bool to_carry = false;          // related documents are converted into carried rows
  bool decode_carried = false;    // the carried value is JSON text to decode
  bool quiet_to = false;          // a value that cannot be written leaves the column unset
  bool quiet_empty = false;       // ... or holding empty text
  std::string ids_key;            // related list: the key of its id list
  std::vector<std::string> secrets;  // record members kept encrypted in the stored text
  bool secrets_by_name = false;      // ... and, at any depth, members named as credentials
  // Error patterns around the inner message (%s; lists also %d). Raw: the inner message.
  // Unset patterns follow the kind's pattern with `label` (the key when empty).
  std::string label;
  std::string to_err, from_err;
  bool to_raw = false, from_raw = false;
  ToHook to_hook = nullptr;
  FromHook from_hook = nullptr;

  // Builder helpers for the kind tables.
  Field& Err(std::string l) { label = std::move(l); return *this; }  // the label in both directions
  Field& ToErr(std::string pattern) { to_err = std::move(pattern); return *this; }
  Field& FromErr(std::string pattern) { from_err = std::move(pattern); return *this; }
  Field& ToRaw() { to_raw = true; return *this; }
  Field& FromRaw() { from_raw = true; return *this; }
  Field& Size(int n) { column.size = n; return *this; }
  Field& NotNull() { column.not_null = true; return *this; }
  // Storage fills the time: on insert when missing; with `on_update`, on every update too.
  Field& Filled(bool on_update = false) {
    column.fill_on_insert = true;
    column.fill_on_update = on_update;
    return *this;
  }
  Field& Index() { indexed = true; return *this; }
  Field& IndexSkipsEmpty() { index_skips_empty = true; return *this; }
  Field& Unique() { unique = true; return *this; }
  Field& RowKey(std::string k) { column.json_key = std::move(k); return *this; }
  Field& Key(std::string k) { key = std::move(k); return *this; }
  Field& Always() { always = true; return *this; }
  Field& Nullable() { nullable = true; return *this; }
  Field& Min1() { min1 = true; return *this; }
  Field& EmptyOnNull() { empty_on_null = true; return *this; }
  Field& SkipEmptyText() { skip_empty_text = true; return *this; }
  Field& ZeroWhenNull() { zero_when_null = true; return *this; }
  Field& DefaultEmpty() { default_empty = true; return *this; }
  Field& JsonColumn() { column.type = ColumnType::kJson; return *this; }
  Field& NoTo() { no_to = true; return *this; }
  Field& NoFrom() { no_from = true; return *this; }
  Field& Hidden() { no_from = hidden = true; return *this; }
  Field& Lenient() { lenient = true; return *this; }
  Field& QuietTo(bool empty_text = false) { quiet_to = true; quiet_empty = empty_text; return *this; }
  Field& DecodeCarried() { decode_carried = true; return *this; }
  Field& KeepParent() { keep_parent = true; return *this; }
  Field& ParentIdAlways() { parent_id_always = true; return *this; }
  Field& IdsAlways() { ids_always = true; return *this; }
  Field& ToCarry() { to_carry = true; return *this; }
  Field& IdOnly() { id_only = true; return *this; }
  Field& AlwaysIdDoc() { always_id_doc = true; return *this; }
  Field& Secrets(std::vector<std::string> members) { secrets = std::move(members); return *this; }
  // A free document whose credentials are the members named as credentials (IsSecretName).
  Field& SecretsByName() { secrets_by_name = true; return *this; }
  Field& Hooks(ToHook to, FromHook from) { to_hook = to; from_hook = from; rule = FieldRule::kCustom; return *this; }
};

class Schema {
 public:
  // `table`: the table name; `camel`: the kind's name in lower camel case, as the error
  // texts use it ("theme" gives "theme is nil", "themeSchema field ... err, %s").
  Schema(std::string table, std::string camel);

  // --- building the field table ---
  Field& Id(std::string comment);
  Field& Name(std::string comment, bool unique = true);
  Field& KeyText(std::string column, std::string comment);  // required text, not null
  Field& Text(std::string column, std::string comment);
  Field& TextAsIs(std::string column, std::string comment);
  Field& Bool(std::string column, std::string comment);
  Field& BoolAlways(std::string column, std::string comment);
  Field& Int(std::string column, std::string comment);
  Field& Double(std::string column, std::string comment);
  Field& Json(std::string column, std::string comment, DocType type, RecordRef record = nullptr);
  Field& Time(std::string column, std::string comment);
  Field& CreateTime(std::string comment, std::string column = "createTime");
  Field& ModifyTime(std::string comment, std::string column = "modifyTime");
  Field& Relation(std::string column, std::string comment, SchemaRef nested);
  Field& RelationAny(std::string column, std::string comment);
  Field& TreeParent(std::string column, std::string comment);
  Field& RelatedList(std::string key, SchemaRef nested, std::string ids_key);
  Field& Carried(std::string key, DocType type);
  Field& DocOnly(std::string key, DocType type, RecordRef record = nullptr, SchemaRef nested = nullptr);
  Field& LinkId(std::string json_key = "ID");
  Field& LinkText(std::string column, std::string comment);
  Field& Custom(std::string column, std::string key, DocType type, ToHook to, FromHook from);
  // A text credential (a client secret), stored encrypted; see lib/entity/credential.h.
  Field& Credential(std::string column, std::string comment);
  // A named index over columns in order; "-name" sorts that column descending.
  void IndexOn(std::string name, bool unique, std::vector<std::string> columns);
  // The composite unique index of a link table over all its link columns.
  void LinkUnique(std::string name);
  void NilError(std::string text) { nil_error_ = std::move(text); }
  // Every JSON field built so far keeps, at any depth, the members named as credentials
  // sealed (Field::SecretsByName): for a kind whose documents are free throughout.
  void SecretsByNameInEveryDocument();
  // Derives the table description; called once when the table is complete.
  void Finish();

  // --- using the kind ---
  std::string_view TableName() const { return table_.name; }
  const TableDesc& Table() const { return table_; }
  const std::string& camel() const { return camel_; }
  const std::vector<Field>& fields() const { return fields_; }
  const Field* FindField(std::string_view key) const;

  // A row with every column at its default: empty text for required texts, else NULL.
  Row NewRow() const;
  // Document to row; throws ConversionError (or the kind's own error type). Credentials
  // (Credential fields, Secrets members of records) are encrypted under `key`.
  Row ToEntity(const boost::json::object& doc, const CredentialKey& key = {}) const;
  // Row to document; no row fails with the kind's nil error.
  boost::json::object FromEntity(const Row* row, const CredentialKey& key = {}) const;
  boost::json::object FromEntity(const Row& row, const CredentialKey& key = {}) const { return FromEntity(&row, key); }
  // The JSON form of a document: declared key order, empty values left out unless the
  // key is written always, nested documents and records in their own JSON form.
  boost::json::object Encode(const boost::json::object& doc) const;
  // The same of a document given up: its values move into the JSON form.
  boost::json::object Encode(boost::json::object&& doc) const;
  std::string Marshal(const boost::json::object& doc) const;
  // The JSON form of a whole row, keyed by the columns' JSON keys, empty values left out.
  boost::json::object RowJson(const Row& row) const;

  // Error helpers for the hooks.
  [[noreturn]] void FailTo(const Field& f, std::string_view inner) const;
  [[noreturn]] void FailFrom(const Field& f, std::string_view inner) const;
  [[noreturn]] void FailFromIndex(const Field& f, size_t index, std::string_view inner) const;
  [[noreturn]] void FailToIndex(const Field& f, size_t index, std::string_view inner) const;

  // How a kind raises its conversion errors; the default throws ConversionError.
  using Raise = void (*)(const Schema&, const Field*, const std::string& text, std::exception_ptr inner);
  void SetRaise(Raise r) { raise_ = r; }

 private:
  Field& Add(FieldRule rule, std::string column, std::string key, DocType type, std::string comment);
  Field& Scalar(std::string column, std::string comment, DocType type, ColumnType column_type);
  Field& AddTime(FieldRule rule, std::string column, std::string comment);
  [[noreturn]] void Throw(const Field* f, std::string text) const;

  std::string camel_;
  std::string nil_error_;
  std::vector<Field> fields_;
  std::vector<size_t> by_column_;  // the fields with a column, in the order of its name
  bool ordered_ = false;           // by_column_ made for the fields as they are
  std::vector<Index> named_indexes_;
  TableDesc table_;
  Raise raise_ = nullptr;
};

}  // namespace entity
