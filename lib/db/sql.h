// A piece of SQL made by this layer: text whose "?" marks stand for bound parameters, in
// order. Identifiers and literals inside the text are quoted by our own code; values that
// come from callers only ever travel as parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/entity/row.h"

namespace db {

using Param = entity::Value;

struct Sql {
  std::string text;
  std::vector<Param> params;

  bool empty() const { return text.empty(); }
  // Appends text and parameters of another piece.
  Sql& operator+=(const Sql& other);
  Sql& Append(std::string_view t) {
    text += t;
    return *this;
  }
  bool operator==(const Sql&) const = default;
};

// The pieces joined with sep; empty pieces are left out.
Sql Join(const std::vector<Sql>& parts, std::string_view sep);

// "(" text ")".
Sql Parenthesised(Sql s);

// A readable form of a parameter (tests and the SQL log): texts quoted, NULL, numbers.
std::string ParamText(const Param& p);

}  // namespace db
