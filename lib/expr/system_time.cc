// "{{#$time" path "}}": the local time of the call.
#include "lib/expr/delimited_visitor.h"
#include "lib/expr/json_path.h"
#include "lib/expr/visitors.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace expr {

namespace time_detail {

class SystemTimeExpr : public SpanExpr {
 public:
  SystemTimeExpr(const Node& node, std::string path)
      : SpanExpr(node), variable_path_(std::move(path)) {}

  json::value Call(const ctx::Context& c) const override {
    Context* e = GetContext(c);
    util::timex::Instant now = e != nullptr ? e->clock() : util::timex::SystemNow();
    util::timex::Time t(now, e != nullptr ? e->zone : util::timex::Zone::Local());
    if (variable_path_.empty()) return json::string(util::timex::Format(t, util::timex::kDateTimeLayout));
    if (variable_path_ == ".date") return json::string(util::timex::Format(t, util::timex::kDateLayout));
    // Any other path is queried in {path: "date time"}: a plain member name finds it.
    json::object holder;
    holder[variable_path_] = util::timex::Format(t, util::timex::kDateTimeLayout);
    std::string text = json::Marshal(holder);
    auto found = jsonpath::Get(text, variable_path_);
    if (!found) throw errors::Plain(format::Sprintf("变量[%s]不存在", variable_path_));
    return json::string(jsonpath::Text(found));
  }

 private:
  std::string variable_path_;
};

class SystemTimeVisitor : public DelimitedVisitor {
 public:
  SystemTimeVisitor() : DelimitedVisitor("{{#$time", "}}", "system variable") {}
  ExprPtr Visit(const Node& node) const override {
    RequireNoChildren(node, "system variable");
    return std::make_shared<SystemTimeExpr>(node, std::string(TrimSpace(Inner(node))));
  }
};

}  // namespace time_detail

std::shared_ptr<const Visitor> NewSystemTimeVisitor() { return std::make_shared<time_detail::SystemTimeVisitor>(); }

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ProjectOf(const Context& e) { return jsonpath::Text(jsonpath::Get(e.variables, "#project")); }

}  // namespace expr
