// The checks every topic handler starts with: the number of topic parts and the body as a
// JSON object, and the members of a record body with their JSON types.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace realtime::topics {

// Logs "解析topic失败，topic长度为%d不等于%d" and answers false for another count.
bool PartsOk(const std::vector<std::string>& parts, size_t expected);
// The body as an object; none (logged with `failed`, a format with one %s) otherwise.
std::optional<json::object> BodyObject(const std::string& body, std::string_view failed = "接收的数据解序列化失败:%s");

// A member read as a record field reads it: absent or null give the empty value; another
// JSON type throws std::invalid_argument naming the member.
std::string TextMember(const json::object& o, std::string_view key);
int64_t IntegerMember(const json::object& o, std::string_view key);
double NumberMember(const json::object& o, std::string_view key);
json::object ObjectMember(const json::object& o, std::string_view key);

// Every object inside v in key order, as a map is written.
void SortKeys(json::value& v);

}  // namespace realtime::topics
