// Flow template expressions. A template is text with embedded spans:
//   "{{" path "}}"                  a value of an earlier node (a JSON path into the flow
//                                   variables; "#$" steps follow record references)
//   "{{#$time" path "}}"            the current local time ("{{#$time.date}}": the date)
//   "{{#$systemVariable." id "}}"   a system variable of the project
//   "{#" script "#}"                a JavaScript expression, which may hold other spans
// Parse turns a template into one expression; Call evaluates it. A template that is one
// span yields that span's typed value; a template of several parts yields their texts
// joined. There is no escape: every opening delimiter opens a span.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/expr/context.h"
#include "lib/json/json.h"

namespace expr {

class Expr;
using ExprPtr = std::shared_ptr<const Expr>;

class Expr {
 public:
  virtual ~Expr() = default;
  // Evaluates the expression; the request context must carry an evaluation context.
  // Failures throw errors::Error (or the script engine's ResponseError).
  virtual json::value Call(const ctx::Context& c) const = 0;
  virtual std::vector<ExprPtr> Children() const { return {}; }
  virtual const std::string& Content() const = 0;
  virtual int64_t Start() const = 0;
  virtual int64_t End() const = 0;
  // The inner variable text (previous-node variables only).
  virtual std::string Variable() const { return ""; }
  // Plain text between spans.
  virtual bool IsConst() const { return false; }
};

// What a visitor is given: a matched span and the expressions of the spans directly
// inside it (from the last to the first).
struct Node {
  int64_t start = 0;
  int64_t end = 0;
  std::string content;            // the span, delimiters included
  std::string origin_expression;  // the whole template
  std::vector<ExprPtr> children;
};

struct Opening {
  int64_t start = -1;  // offset of the delimiter
  int64_t next = -1;   // offset just behind it
  bool exist = false;
};

// One expression kind: its delimiters and how it builds its expression.
class Visitor {
 public:
  virtual ~Visitor() = default;
  // The offset just behind the closing delimiter within text; throws when there is none.
  virtual int64_t FindEnd(std::string_view text) const = 0;
  virtual Opening FindStart(std::string_view text) const = 0;
  virtual ExprPtr Visit(const Node& node) const = 0;
};

// Appends a visitor; the four kinds are registered before any Parse.
void Register(std::shared_ptr<const Visitor> visitor);

// The template as one expression; throws errors::Error with the failure's message.
ExprPtr Parse(std::string_view templ);

// A constant part of a template.
ExprPtr NewConstExpr(std::string text, int64_t start);

}  // namespace expr
