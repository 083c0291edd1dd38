// "{#" script "#}": one JavaScript expression, run by the script engine. Embedded spans
// are evaluated first and passed as members of the handler's argument, so the script text
// (and with it the cached interpreter) stays the same from call to call.
#include <algorithm>
#include <stdexcept>

#include "lib/expr/delimited_visitor.h"
#include "lib/expr/visitors.h"
#include "lib/script/engine.h"
#include "lib/script/text_form.h"

namespace expr {

namespace script_detail {

// The start of each name that stands in for an embedded span. Call also searches the result for
// it, so a script whose own output contains this text is refused.
constexpr std::string_view kPlaceholder = "v__variable$";

class ScriptExpr : public SpanExpr {
 public:
  ScriptExpr(const Node& node, std::vector<ExprPtr> parts)
      : SpanExpr(node), children_(std::move(parts)) {}

  json::value Call(const ctx::Context& c) const override {
    Context& e = MustGetContext(c);
    std::string text;
    json::object param;
    // The index counts constant parts too: "{#1 + {{a}}#}" has the constant at 0 and the span at
    // 1, so the script text is 1 + v__variable$1. Numbering by position gives the same names on
    // each call.
    for (size_t i = 0; i < children_.size(); ++i) {
      const ExprPtr& part = children_[i];
      if (part->IsConst()) {
        text += part->Content();
        continue;
      }
      std::string name = std::string(kPlaceholder) + std::to_string(i);
      // The value travels as data, not as script text, so it keeps its type and quotes in a string
      // need no escaping.
      param[name] = part->Call(c);
      text += name;
    }
    // The with statement lets the script use the members of param as plain names; JavaScript
    // allows it only outside strict mode.
    std::string source = "function handler(param){with(param) {return " + text + " }}";
    if (e.engine == nullptr) throw std::logic_error("expression context without a script engine");
    json::value result = e.engine->Run(ProjectOf(e), source, {json::value(std::move(param))});
    if (script::TextForm(result).find(kPlaceholder) != std::string::npos) {
      throw errors::Plain(format::Sprintf("脚本 %s 模版表达式错误", content_));
    }
    return result;
  }
  std::vector<ExprPtr> Children() const override { return children_; }

 private:
  std::vector<ExprPtr> children_;
};

class ScriptVisitor : public DelimitedVisitor {
 public:
  ScriptVisitor() : DelimitedVisitor("{#", "#}", "script") {}
  ExprPtr Visit(const Node& node) const override {
    std::vector<ExprPtr> children = node.children;
    // ParseWith attaches children with the last one first, while the walk below needs them in text
    // order.
    std::sort(children.begin(), children.end(), [](const ExprPtr& a, const ExprPtr& b) { return a->Start() < b->Start(); });
    std::vector<ExprPtr> parts;
    int64_t offset = node.start + 2;  // behind "{#"
    int64_t inner_end = node.end - 2;  // before "#}"
    std::string_view origin = node.origin_expression;
    // Only the direct children appear here, as deeper spans belong to them. For "{#1 + {{a}}#}"
    // the constant covers 2 to 6 and the child 6 to 11; that equals inner_end, so no constant
    // follows.
    for (const ExprPtr& child : children) {
      if (child->Start() > offset) {
        parts.push_back(NewConstExpr(std::string(origin.substr(offset, child->Start() - offset)), offset));
      }
      parts.push_back(child);
      offset = child->End();
    }
    if (inner_end > offset) {
      parts.push_back(NewConstExpr(std::string(origin.substr(offset, inner_end - offset)), offset));
    }
    return std::make_shared<ScriptExpr>(node, std::move(parts));
  }
};

}  // namespace script_detail

std::shared_ptr<const Visitor> NewScriptVisitor() { return std::make_shared<script_detail::ScriptVisitor>(); }

}  // namespace expr
