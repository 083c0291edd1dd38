/*
 * Turns a peer's response body into a JSON object and reads typed fields out of it. Callers decode
 * once with AnswerDoc, then hand the same path to TextField and NumberField, so a failure at
 * either stage carries the endpoint in its text. ValueText stands apart: it accepts every kind of
 * value and does not check.
 */
#include "core/messaging/answers.h"

#include <exception>
#include <stdexcept>

#include "lib/format/sprintf.h"

namespace messaging::logic {

namespace {

[[noreturn]] void Undecodable(std::string_view path, std::string_view why) {
  throw std::runtime_error("解析" + std::string(path) + "的应答失败: " + std::string(why));
}

}  // namespace

json::object AnswerDoc(std::string_view path, std::string_view body) {
  json::value v;
  try {
    v = json::Parse(body);
  } catch (const std::exception&) {
    Undecodable(path, "不是JSON");
  }
  if (!v.is_object()) Undecodable(path, "不是JSON对象");
  return std::move(v.as_object());
}

std::string TextField(std::string_view path, const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) Undecodable(path, std::string(key) + "不是文本");
  return std::string(v->get_string());
}

double NumberField(std::string_view path, const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  if (v == nullptr || v->is_null()) return 0;
  if (!v->is_number()) Undecodable(path, std::string(key) + "不是数字");
  return v->to_number<double>();
}

std::string ValueText(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  // Integers are taken before doubles so that large ones keep all their digits; an int64 40013
  // gives "40013".
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  if (v.is_double()) return format::Sprintf("%v", v.get_double());
  return json::Marshal(v);
}

}  // namespace messaging::logic
