// Reading the outside services' JSON answers: a body that is no JSON document, or a named
// key of the wrong kind, is a decoding error naming the call's path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace messaging::logic {

// The answer as a document; throws std::runtime_error naming `path`.
json::object AnswerDoc(std::string_view path, std::string_view body);

// Typed fields of a decoded record: absent or null gives the zero value, another kind
// throws the decoding error.
std::string TextField(std::string_view path, const json::object& doc, std::string_view key);
double NumberField(std::string_view path, const json::object& doc, std::string_view key);

// A value in its default text form: a text as it is, a number in digits, else JSON.
std::string ValueText(const json::value& v);

}  // namespace messaging::logic
