// The JSON text of stored and answered documents.
//
// Values are Boost.JSON values; int64, uint64 and double stay apart. The writers follow one
// set of rules so that the same document always gives the same bytes: no white space;
// "<", ">", "&", U+2028 and U+2029 escaped as \u003c, \u003e, \u0026, \u2028, \u2029;
// invalid UTF-8 written as U+FFFD; integers in decimal; doubles in the shortest form that
// reads back to the same double (see FormatDouble). NaN and infinities have no JSON form
// and make the writers throw std::invalid_argument.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace json {

using value = boost::json::value;
using object = boost::json::object;
using array = boost::json::array;
using string = boost::json::string;

// Object members in the byte order of their keys (generic objects).
std::string Marshal(const value& v);
// Object members in insertion order (typed records build their objects in declared order).
std::string MarshalOrdered(const value& v);

// Appending forms, for writers that build a larger text.
void AppendMarshal(std::string& out, const value& v);
// Marshal and AppendMarshal of an object as it stands: passed as a value it would be copied.
std::string Marshal(const object& o);
void AppendMarshal(std::string& out, const object& o);
void AppendMarshalOrdered(std::string& out, const value& v);

// A member whose JSON text was written beforehand (a document shared by many answers).
struct WrittenMember {
  std::string_view key;
  const std::string* text;
};
// Appends `doc` as AppendMarshal writes it, each member of `written` in place of the
// document's own member of that key (or beside them where it has none).
void AppendMarshalWith(std::string& out, const object& doc, std::span<const WrittenMember> written);

// A string as a JSON string literal, quotes included, with the escapes above.
void AppendQuoted(std::string& out, std::string_view s);

// A number beyond the double range (1e400): no double holds it and no writer could give it
// back. field() is the member's path ("fields.order", "list[2]"), empty at the top level.
class NumberOutOfRange : public std::invalid_argument {
 public:
  explicit NumberOutOfRange(std::string field);
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// Reads standard JSON text; throws std::invalid_argument with the reader's message on bad
// text or trailing content (NaN and Infinity forms included), NumberOutOfRange on a number
// beyond the double range.
value Parse(std::string_view text);
// The same, the value's memory taken from `sp` (a pool freed at once, for instance).
value Parse(std::string_view text, const boost::json::storage_ptr& sp);

// False when Parse could not read a list from the text: its first character after the
// white space JSON allows is no "[". Lets a caller that tries a text as a list skip the
// parse (and its exception) for a plain text.
bool MayHoldArray(std::string_view text);

// Turns every integer inside v, at any depth, into a double: the form a decoded text
// takes where it becomes a stored or typed value.
void NumbersToDoubles(value& v);

}  // namespace json
