// Typed value records: the fixed-shape objects that documents embed (a mail account, a
// password-expiry rule, a data point). A record lists its members once; from that list it
// reads a generic JSON value into its shape (missing members take their zero values,
// members of the wrong kind fail) and writes its JSON form in declared order.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace entity {

class Schema;
class ValueRecord;
using SchemaRef = const Schema& (*)();
using RecordRef = const ValueRecord& (*)();

// The value kinds of document keys and record members.
enum class DocType {
  kText,
  kBool,
  kInt,
  kDouble,
  kAny,         // any JSON value
  kObject,      // generic object
  kList,        // list of any values
  kTextList,
  kIntList,
  kObjectList,  // list of generic objects
  kRecord,      // a typed value record
  kRecordList,
  kDoc,         // a nested document of another kind
  kDocList,
  kTime,        // RFC 3339 text
};

struct Member {
  std::string key;
  DocType type = DocType::kText;
  bool always = false;    // written even when empty
  bool nullable = false;  // empty values are values: only null is left out
  RecordRef record = nullptr;
  SchemaRef schema = nullptr;
};

class ValueRecord {
 public:
  // `always_by_default`: whether members are written even when empty unless marked.
  ValueRecord(std::string name, bool always_by_default);

  ValueRecord& Text(std::string key) { return Add(std::move(key), DocType::kText); }
  ValueRecord& Bool(std::string key) { return Add(std::move(key), DocType::kBool); }
  ValueRecord& Int(std::string key) { return Add(std::move(key), DocType::kInt); }
  ValueRecord& Double(std::string key) { return Add(std::move(key), DocType::kDouble); }
  ValueRecord& Any(std::string key) { return Add(std::move(key), DocType::kAny); }
  ValueRecord& Object(std::string key) { return Add(std::move(key), DocType::kObject); }
  ValueRecord& List(std::string key) { return Add(std::move(key), DocType::kList); }
  ValueRecord& TextList(std::string key) { return Add(std::move(key), DocType::kTextList); }
  ValueRecord& IntList(std::string key) { return Add(std::move(key), DocType::kIntList); }
  ValueRecord& ObjectList(std::string key) { return Add(std::move(key), DocType::kObjectList); }
  ValueRecord& Rec(std::string key, RecordRef r) { return AddRef(std::move(key), DocType::kRecord, r, nullptr); }
  ValueRecord& RecList(std::string key, RecordRef r) {
    return AddRef(std::move(key), DocType::kRecordList, r, nullptr);
  }
  ValueRecord& Doc(std::string key, SchemaRef s) { return AddRef(std::move(key), DocType::kDoc, nullptr, s); }
  ValueRecord& DocList(std::string key, SchemaRef s) {
    return AddRef(std::move(key), DocType::kDocList, nullptr, s);
  }
  // Marks the last member.
  ValueRecord& Always();
  ValueRecord& Omit();
  ValueRecord& Nullable();

  const std::string& name() const { return name_; }
  const std::vector<Member>& members() const { return members_; }
  const Member* Find(std::string_view key) const;

  // Every member at its zero value (empty text, 0, false, null; records their own zero).
  boost::json::object Zero() const;
  // Reads a generic value into this shape; null gives Zero(). Unknown members are dropped.
  // Throws std::runtime_error when the value or a member has the wrong kind.
  boost::json::object Normalize(const boost::json::value& v) const;
  // The JSON form of a normalized record: declared order, empty members left out unless
  // written always.
  boost::json::object Encode(const boost::json::object& v) const;
  // The stored JSON text of a value read into this shape.
  std::string Marshal(const boost::json::value& v) const;

 private:
  ValueRecord& Add(std::string key, DocType type);
  ValueRecord& AddRef(std::string key, DocType type, RecordRef r, SchemaRef s);
  std::string name_;
  bool always_by_default_;
  std::vector<Member> members_;
};

namespace detail {

// A value of the given document kind read from a generic value; null stays null.
boost::json::value Shape(const boost::json::value& v, DocType type, RecordRef record, std::string_view key);
// The JSON form of a value of the given kind (records and nested documents encoded).
boost::json::value EncodeValue(const boost::json::value& v, DocType type, RecordRef record, SchemaRef schema);
// The same of a value given up: texts and nested documents move.
boost::json::value EncodeValue(boost::json::value&& v, DocType type, RecordRef record, SchemaRef schema);
// Whether a value is left out of the JSON form when its key is not written always.
bool OmitEmpty(const boost::json::value* v, DocType type, bool nullable);
// The value written for an always-written key that has no value: the zero of a scalar,
// null for everything else.
boost::json::value ZeroValue(DocType type);

}  // namespace detail

}  // namespace entity
