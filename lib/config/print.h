// Printing a settings record through its Fields(v) list, with every secret masked:
// the field-name-and-value text of the load lines ("{App:{ServerName:core ...} ...}")
// and the JSON form of the printed configuration.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// What a secret that holds a value is shown as; an empty secret stays empty.
inline constexpr std::string_view kSecretMask = "******";

class TextPrinter;
class JsonPrinter;

namespace detail {

template <class T>
concept PrintableSection = requires(T& t, TextPrinter& p) { t.Fields(p); };

void AppendText(std::string& out, const std::string& v);
void AppendText(std::string& out, bool v);
void AppendText(std::string& out, std::chrono::nanoseconds v);
template <std::integral T>
  requires(!std::same_as<T, bool>)
void AppendText(std::string& out, T v) {
  out += std::to_string(v);
}
template <PrintableSection T>
void AppendText(std::string& out, const T& section);
template <class T>
void AppendText(std::string& out, const std::optional<T>& v) {
  if (v) {
    AppendText(out, *v);
  } else {
    out += "<nil>";
  }
}
template <class T>
void AppendText(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    AppendText(out, list[i]);
  }
  out += ']';
}
template <class T>
void AppendText(std::string& out, const std::map<std::string, T>& map) {
  out += "map[";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ':';
    AppendText(out, value);
  }
  out += ']';
}

boost::json::value ToJson(const std::string& v);
boost::json::value ToJson(bool v);
boost::json::value ToJson(std::chrono::nanoseconds v);  // a count of nanoseconds
template <std::integral T>
  requires(!std::same_as<T, bool>)
boost::json::value ToJson(T v) {
  return boost::json::value(v);
}
template <PrintableSection T>
boost::json::value ToJson(const T& section);
template <class T>
boost::json::value ToJson(const std::optional<T>& v) {
  return v ? ToJson(*v) : boost::json::value(nullptr);
}
template <class T>
boost::json::value ToJson(const std::vector<T>& list) {
  boost::json::array out;
  for (const auto& element : list) out.push_back(ToJson(element));
  return out;
}
template <class T>
boost::json::value ToJson(const std::map<std::string, T>& map) {
  boost::json::object out;
  for (const auto& [key, value] : map) out[key] = ToJson(value);
  return out;
}

inline std::string Masked(const std::string& secret) {
  return secret.empty() ? std::string() : std::string(kSecretMask);
}

}  // namespace detail

// Writes "{Name:value Name:value ...}" for a section.
class TextPrinter {
 public:
  explicit TextPrinter(std::string& out) : out_(out) {}

  template <class T>
  void operator()(std::string_view key, const T& field, std::string_view /*json_key*/ = {}) {
    Name(key);
    detail::AppendText(out_, field);
  }
  void Secret(std::string_view key, const std::string& field, std::string_view /*json_key*/ = {}) {
    Name(key);
    out_ += detail::Masked(field);
  }

 private:
  void Name(std::string_view key) {
    if (!first_) out_ += ' ';
    first_ = false;
    out_ += key;
    out_ += ':';
  }

  std::string& out_;
  bool first_ = true;
};

// Builds a JSON object of a section in declared order; a field's JSON key is its second
// name when it has one.
class JsonPrinter {
 public:
  explicit JsonPrinter(boost::json::object& out) : out_(out) {}

  template <class T>
  void operator()(std::string_view key, const T& field, std::string_view json_key = {}) {
    out_[json_key.empty() ? key : json_key] = detail::ToJson(field);
  }
  void Secret(std::string_view key, const std::string& field, std::string_view json_key = {}) {
    out_[json_key.empty() ? key : json_key] = detail::Masked(field);
  }

 private:
  boost::json::object& out_;
};

namespace detail {

// The printers only read; Fields(v) is one non-const list shared with the decoder.
template <PrintableSection T>
void AppendText(std::string& out, const T& section) {
  out += '{';
  TextPrinter printer(out);
  const_cast<T&>(section).Fields(printer);
  out += '}';
}

template <PrintableSection T>
boost::json::value ToJson(const T& section) {
  boost::json::object out;
  JsonPrinter printer(out);
  const_cast<T&>(section).Fields(printer);
  return out;
}

}  // namespace detail

// The record in field-name-and-value form, secrets masked.
template <detail::PrintableSection T>
std::string FieldsText(const T& record) {
  std::string out;
  detail::AppendText(out, record);
  return out;
}

// The record as a JSON object in declared order, secrets masked.
template <detail::PrintableSection T>
boost::json::value FieldsJson(const T& record) {
  return detail::ToJson(record);
}

// JSON text indented by `indent` spaces per level, "key": value, with "<", ">" and "&"
// written as \u003c, \u003e and \u0026.
std::string IndentedJson(const boost::json::value& v, int indent = 1);

}  // namespace config
