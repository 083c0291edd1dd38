// Template conversion of flow configurations: every text anywhere in nested lists and
// objects is parsed as a template and replaced by its result, typed where the text is one
// span. "@#$" in object keys and in text results stands for "$".
#pragma once

#include <string_view>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace expr {

// c must carry an evaluation context (StoreContext); its variables become `variables`.
// The input is not changed. The first failure ends the conversion: "解析模版[%s]错误,%s"
// (a text that does not parse) or "处理模版[%s]变量错误,%s" (one whose evaluation fails),
// naming the innermost failing text.
json::value ConvertVariable(const ctx::Context& c, std::string_view variables, const json::value& value);

// The same with the variables as a value, written as JSON first.
json::value DoConvertVariable(const ctx::Context& c, const json::value& variables, const json::value& value);

}  // namespace expr
