// The delimiter search shared by the expression kinds: the first occurrence, exactly.
#pragma once

#include <string>
#include <string_view>

#include "lib/errors/errors.h"
#include "lib/expr/expr.h"
#include "lib/format/sprintf.h"

namespace expr {

class DelimitedVisitor : public Visitor {
 public:
  // kind names the expression in the missing-suffix message ("script", ...).
  DelimitedVisitor(std::string opening, std::string closing, std::string kind)
      : opening_(std::move(opening)), closing_(std::move(closing)), kind_(std::move(kind)) {}

  int64_t FindEnd(std::string_view text) const override {
    size_t at = text.find(closing_);
    if (at == std::string_view::npos) {
      throw errors::Plain(format::Sprintf("syntax: not found the suffix '%s' of %s expression in '%s'", closing_,
                                          kind_, text));
    }
    return static_cast<int64_t>(at + closing_.size());
  }

  Opening FindStart(std::string_view text) const override {
    size_t at = text.find(opening_);
    if (at == std::string_view::npos) return {};
    return Opening{static_cast<int64_t>(at), static_cast<int64_t>(at + opening_.size()), true};
  }

 protected:
  // The text between the delimiters of a matched span.
  std::string_view Inner(const Node& node) const {
    std::string_view c = node.content;
    return c.substr(opening_.size(), c.size() - opening_.size() - closing_.size());
  }
  // Spans of this kind hold no other spans.
  static void RequireNoChildren(const Node& node, std::string_view kind) {
    if (node.children.empty()) return;
    throw errors::Plain(format::Sprintf("syntax: %s expression at position %d '%s' cannot contains sub-expressions",
                                        kind, node.start, node.content));
  }

 private:
  std::string opening_;
  std::string closing_;
  std::string kind_;
};

// An expression made from a matched span: its offsets and text.
class SpanExpr : public Expr {
 public:
  explicit SpanExpr(const Node& node) : start_(node.start), end_(node.end), content_(node.content) {}
  const std::string& Content() const override { return content_; }
  int64_t Start() const override { return start_; }
  int64_t End() const override { return end_; }

 protected:
  int64_t start_, end_;
  std::string content_;
};

// Both ends trimmed of white space.
std::string_view TrimSpace(std::string_view s);

// The text form of "#project" in the flow variables.
std::string ProjectOf(const Context& e);

}  // namespace expr
