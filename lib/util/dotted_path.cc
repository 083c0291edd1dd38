#include "lib/util/dotted_path.h"

#include <string>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/numbers.h"

namespace util::path {

namespace {

std::vector<std::string_view> SplitBy(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size()) {
    parts.push_back(s.substr(start, at - start));
  }
  parts.push_back(s.substr(start));
  return parts;
}

bool IsIndex(std::string_view segment) {
  if (segment.empty()) return false;
  for (char c : segment) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

size_t IndexOf(std::string_view segment) {
  int64_t n = number::ParseInt(segment);  // too large for an integer: the reading failure
  return static_cast<size_t>(n);
}

void CheckGrowth(size_t index, size_t length, std::string_view segment) {
  if (index > length + kMaxListGrowth) {
    throw errors::Plain(format::Sprintf("数组下标越界: 下标%s超出列表长度%d过多", std::string(segment),
                                        static_cast<int64_t>(length)));
  }
}

// The container a missing member or a null element becomes, from the segment after it.
json::value NewContainer(std::string_view next) {
  if (!IsIndex(next)) return json::object();
  size_t n = IndexOf(next);
  CheckGrowth(n, 0, next);
  json::array list;
  list.resize(n + 1);
  return list;
}

}  // namespace

json::value StoredValue(const json::value& value) {
  if (!value.is_string()) return value;
  std::string_view text = value.get_string();
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (text[first] != '[' && text[first] != '{')) return value;
  try {
    json::value decoded = json::Parse(text);
    bool filled = (decoded.is_array() && !decoded.get_array().empty()) ||
                  (decoded.is_object() && !decoded.get_object().empty());
    if (!filled) return value;
    json::NumbersToDoubles(decoded);
    return decoded;
  } catch (const std::exception&) {
    return value;
  }
}

void BaseSet(json::object* m, std::string_view path, std::string_view path_split, const json::value& value) {
  if (m == nullptr) throw errors::Plain("传入对象为空");
  std::string_view sep = path_split;
  if (sep.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) sep = ".";
  if (path.find(sep) == std::string_view::npos) {
    logger::Debugf("BaseSet path: %s", std::string(path));
    (*m)[path] = StoredValue(value);
    return;
  }

  std::vector<std::string_view> segments = SplitBy(path, sep);
  if (IsIndex(segments[0])) throw errors::Plain("数组下标越界");
  // The walk keeps the current container; lists grow in place, which leaves the same
  // document as replacing them by a longer copy in their holder.
  json::value* c = nullptr;
  for (size_t k = 0; k < segments.size(); ++k) {
    std::string_view g = segments[k];
    bool last = k + 1 == segments.size();
    json::object* obj = nullptr;
    if (k == 0) {
      obj = m;
    } else if (c->is_null()) {
      throw errors::Plain("数据为空");
    }

    if (k == 0 || !IsIndex(g)) {
      if (obj == nullptr) {
        if (!c->is_object()) {
          throw errors::Plain(
              format::Sprintf("路径[%s]中[%s]不是对象", std::string(path), std::string(segments[k - 1])));
        }
        obj = &c->get_object();
      }
      if (last) {
        (*obj)[g] = StoredValue(value);
        return;
      }
      auto it = obj->find(g);
      if (it == obj->end()) it = obj->emplace(g, NewContainer(segments[k + 1])).first;
      c = &it->value();
      continue;
    }

    if (!c->is_array()) {
      throw errors::Plain(
          format::Sprintf("路径[%s]中[%s]不是数组", std::string(path), std::string(segments[k - 1])));
    }
    json::array& list = c->get_array();
    size_t n = IndexOf(g);
    if (last) {
      if (n >= list.size()) throw errors::Plain("数组下标越界");
      list[n] = StoredValue(value);
      return;
    }
    if (n >= list.size()) {
      CheckGrowth(n, list.size(), g);
      list.resize(n + 1);
    }
    if (list[n].is_null()) list[n] = NewContainer(segments[k + 1]);
    c = &list[n];
  }
}

}  // namespace util::path
