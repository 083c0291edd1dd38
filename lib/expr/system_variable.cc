// "{{#$systemVariable." id "}}": a system variable of the flow's project.
#include "lib/expr/delimited_visitor.h"
#include "lib/expr/visitors.h"
#include "lib/log/logger.h"

namespace expr {

namespace sysvar_detail {

class SystemVariableExpr : public SpanExpr {
 public:
  SystemVariableExpr(const Node& node, std::string path)
      : SpanExpr(node), variable_path_(std::move(path)) {}

  json::value Call(const ctx::Context& c) const override {
    Context& e = MustGetContext(c);
    std::string project = ProjectOf(e);
    if (project.empty()) throw errors::Plain("项目id变量为空");
    logger::Debugf("查询项目 %s 系统变量: %s", project, variable_path_);
    try {
      if (!e.records) throw errors::Plain("no record source");
      return e.records->SystemVariableValue(c, project, variable_path_);
    } catch (const std::exception& err) {
      throw errors::Plain(format::Sprintf("项目[%s]变量[%s]查询系统变量错误,%s", project, variable_path_, err));
    }
  }

 private:
  std::string variable_path_;
};

class SystemVariableVisitor : public DelimitedVisitor {
 public:
  SystemVariableVisitor() : DelimitedVisitor("{{#$systemVariable.", "}}", "system variable") {}
  ExprPtr Visit(const Node& node) const override {
    RequireNoChildren(node, "system variable");
    return std::make_shared<SystemVariableExpr>(node, std::string(TrimSpace(Inner(node))));
  }
};

}  // namespace sysvar_detail

std::shared_ptr<const Visitor> NewSystemVariableVisitor() {
  return std::make_shared<sysvar_detail::SystemVariableVisitor>();
}

}  // namespace expr
