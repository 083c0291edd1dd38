/*
 * Walks a configuration value recursively and builds a converted copy: texts are parsed and
 * evaluated as templates, lists and objects are rebuilt, other values are copied. The variables
 * are first placed in the evaluation context that c carries, where the expressions read them, and
 * they stay there after the call. Only ConvertText adds the failing text to an error, so nesting
 * does not wrap it again.
 */
#include "lib/expr/convert.h"

#include "lib/errors/errors.h"
#include "lib/expr/context.h"
#include "lib/expr/expr.h"
#include "lib/format/sprintf.h"

namespace expr {

namespace convert_detail {

// One pass that does not rescan its output: "@#$gte" becomes "$gte", and "@#@#$" becomes "@#$",
// which is left so.
std::string Dollars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "@#$") == 0) {
      out += '$';
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

json::value ConvertText(const ctx::Context& c, std::string_view text) {
  ExprPtr parsed;
  try {
    parsed = Parse(text);
  } catch (const std::exception& e) {
    throw errors::Plain(format::Sprintf("解析模版[%s]错误,%s", text, e));
  }
  json::value result;
  try {
    result = parsed->Call(c);
  } catch (const std::exception& e) {
    throw errors::Plain(format::Sprintf("处理模版[%s]变量错误,%s", text, e));
  }
  // Runs after evaluation, so a marker that came from a variable is replaced too; texts inside an
  // object or list result keep theirs.
  if (result.is_string()) return json::string(Dollars(result.get_string()));
  return result;
}

json::value Convert(const ctx::Context& c, const json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string:
      return ConvertText(c, value.get_string());
    case boost::json::kind::array: {
      json::array out;
      out.reserve(value.get_array().size());
      for (const json::value& e : value.get_array()) out.push_back(Convert(c, e));
      return out;
    }
    case boost::json::kind::object: {
      json::object out;
      out.reserve(value.get_object().size());
      // Keys are not templates; if two become equal, such as "@#$a" and "$a", the later one wins.
      for (const auto& kv : value.get_object()) out[Dollars(kv.key())] = Convert(c, kv.value());
      return out;
    }
    default:
      return value;
  }
}

}  // namespace convert_detail

json::value ConvertVariable(const ctx::Context& c, std::string_view variables, const json::value& value) {
  MustGetContext(c).variables = std::string(variables);
  return convert_detail::Convert(c, value);
}

json::value DoConvertVariable(const ctx::Context& c, const json::value& variables, const json::value& value) {
  return ConvertVariable(c, json::Marshal(variables), value);
}

}  // namespace expr
