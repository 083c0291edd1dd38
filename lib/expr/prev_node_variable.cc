// "{{" path "}}": a value of an earlier node, or a member of a record that a reference
// in the variables ("#$" step holding "id" and "_tableName") points at.
#include "lib/expr/delimited_visitor.h"
#include "lib/expr/json_path.h"
#include "lib/expr/visitors.h"
#include "lib/script/text_form.h"

namespace expr {

namespace prev_detail {

// The steps before and including the reference step, joined, then one more step.
std::string PathWith(const std::vector<std::string_view>& steps, size_t upto, std::string_view last) {
  std::string path;
  // For the steps a, #$b, c with upto 1 and last "id", the path is a.#$b.id.
  for (size_t i = 0; i <= upto; ++i) {
    path.append(steps[i]);
    path += '.';
  }
  path.append(last);
  return path;
}

// The path is first looked up directly in the variables, and only when that finds nothing is it
// read as a reference to a record. How the value comes out depends on the characters around the
// span, which is why the whole template is kept next to the path.
class PrevNodeVariableExpr : public SpanExpr {
 public:
  PrevNodeVariableExpr(const Node& node, std::string inner)
      : SpanExpr(node), origin_expression_(node.origin_expression), trim_content_(std::move(inner)) {}

  json::value Call(const ctx::Context& c) const override {
    Context& e = MustGetContext(c);
    // A JSON null counts as found, so it does not lead to a record lookup.
    if (auto raw = jsonpath::Get(e.variables, trim_content_)) return InPlace(*raw);
    return FromReference(c, e);
  }
  std::string Variable() const override { return trim_content_; }

 private:
  // The found value as it stands where the span is written.
  json::value InPlace(std::string_view raw) const {
    bool alone = origin_expression_ == content_;
    // The span is the whole template, so there is no surrounding text to fit into and the value
    // keeps its type.
    if (alone) return jsonpath::Typed(raw);
    bool structured = raw.front() == '{' || raw.front() == '[';
    // Objects and arrays go in as they were written, so {"a":1} becomes {\"a\":1}; other values
    // take their text form first.
    if (BetweenQuotes()) return Escaped(structured ? std::string(raw) : script::TextForm(jsonpath::Typed(raw)));
    // An object or array that touches either end of the template is given as its original text.
    // Typed would parse it and turn its numbers into doubles.
    if (structured && (start_ == 0 || end_ == static_cast<int64_t>(origin_expression_.size()))) {
      return json::string(raw);
    }
    return jsonpath::Typed(raw);
  }

  // Whether the span is written inside a JSON string of the template.
  bool BetweenQuotes() const {
    // The range checks come first because both neighbours are read. In {"k":"{{a}}"} the span runs
    // from 6 to 11 with quotes at 5 and 11. Both must be direct neighbours: in "{{a}} x" the span
    // does not count as quoted.
    return start_ > 0 && end_ < static_cast<int64_t>(origin_expression_.size()) &&
           origin_expression_[start_ - 1] == '"' && origin_expression_[end_] == '"';
  }

  // The text escaped in full as the inside of a JSON string, so quotes, backslashes, line
  // breaks and control characters keep the surrounding text valid JSON.
  static json::value Escaped(std::string_view text) {
    std::string quoted;
    json::AppendQuoted(quoted, text);
    // The outer quotes are cut off because the template already has its own: a"b is quoted as
    // "a\"b" and returned as a\"b.
    return json::string(std::string_view(quoted).substr(1, quoted.size() - 2));
  }

  // Splits the path at the reference step, reads the id and table name stored under it, fetches
  // that record and looks up the remaining steps in it. Each stage that comes up empty throws its
  // own error, so no partial result is returned.
  json::value FromReference(const ctx::Context& c, Context& e) const {
    const std::string& p = trim_content_;
    if (p.find("#$") == std::string::npos) throw errors::Plain(format::Sprintf("模版[%s]变量未找到", p));
    std::vector<std::string_view> steps;
    for (size_t from = 0;;) {
      size_t dot = p.find('.', from);
      steps.push_back(std::string_view(p).substr(from, dot == std::string::npos ? std::string::npos : dot - from));
      if (dot == std::string::npos) break;
      from = dot + 1;
    }
    size_t ref = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].starts_with("#$")) {
        ref = i;
        break;
      }
    }
    // At least one step must follow the reference, as it names the member to read from the record.
    if (ref == steps.size() - 1) throw errors::Plain(format::Sprintf("变量[%s]配置格式不正确", p));
    std::string project = ProjectOf(e);
    if (project.empty()) throw errors::Plain("项目id变量为空");
    // Text gives "" both for a missing id and for a null one, so one check covers both. A numeric
    // id such as 12 becomes "12".
    std::string id = jsonpath::Text(jsonpath::Get(e.variables, PathWith(steps, ref, "id")));
    if (id.empty()) throw errors::Plain(format::Sprintf("项目[%s]变量[%s]ID变量为空", project, p));
    std::string table = jsonpath::Text(jsonpath::Get(e.variables, PathWith(steps, ref, "_tableName")));
    if (table.empty()) throw errors::Plain(format::Sprintf("项目[%s]变量[%s]表名变量为空", project, p));

    json::value record = Fetch(c, e, project, table, id);
    // The record is turned back into JSON text so that the same path search works on it as on the
    // variables.
    std::string text;
    try {
      text = json::Marshal(record);
    } catch (const std::exception& err) {
      throw errors::Plain(format::Sprintf("项目[%s]变量[%s]查询数据转字节错误,%s", project, p, err));
    }
    std::string rest;
    for (size_t i = ref + 1; i < steps.size(); ++i) {
      // The second condition keeps the dot behind an empty first step: the steps "" and "b" give
      // ".b", which Get refuses, where a plain "b" would find a member that was not asked for.
      if (!rest.empty() || i > ref + 1) rest += '.';
      rest.append(steps[i]);
    }
    auto found = jsonpath::Get(text, rest);
    if (!found) throw errors::Plain(format::Sprintf("项目[%s]变量[%s]变量不存在", project, p));
    json::value value = jsonpath::Typed(*found);
    if (BetweenQuotes()) return Escaped(script::TextForm(value));
    return value;
  }

  // The table name picks the lookup: three fixed names have their own, and any other name is taken
  // as a record table. A failed lookup is rethrown with its own message and never falls through to
  // the next one.
  static json::value Fetch(const ctx::Context& c, Context& e, const std::string& project, const std::string& table,
                           const std::string& id) {
    if (!e.records) throw errors::Plain("no record source");
    try {
      if (table == "table") return e.records->Table(c, project, id);
    } catch (const std::exception& err) {
      throw errors::Plain(format::Sprintf("查询工作表错误: %v", err));
    }
    try {
      if (table == "department") return e.records->Department(c, project, id);
    } catch (const std::exception& err) {
      throw errors::Plain(format::Sprintf("查询部门错误: %v", err));
    }
    try {
      if (table == "user") return e.records->User(c, project, id);
    } catch (const std::exception& err) {
      throw errors::Plain(format::Sprintf("查询用户错误: %v", err));
    }
    try {
      return e.records->TableRecord(c, project, table, id);
    } catch (const std::exception& err) {
      throw errors::Plain(format::Sprintf("查询项目[%s] 表[%s] id[%s]错误: %s", project, table, id, err));
    }
  }

  std::string origin_expression_;
  std::string trim_content_;
};

class PrevNodeVariableVisitor : public DelimitedVisitor {
 public:
  PrevNodeVariableVisitor() : DelimitedVisitor("{{", "}}", "previous node variable") {}
  ExprPtr Visit(const Node& node) const override {
    // This check comes before building, since the expression keeps only the inner text and would
    // drop the node's children.
    RequireNoChildren(node, "previous node variable");
    return std::make_shared<PrevNodeVariableExpr>(node, std::string(Inner(node)));
  }
};

}  // namespace prev_detail

std::shared_ptr<const Visitor> NewPrevNodeVariableVisitor() {
  return std::make_shared<prev_detail::PrevNodeVariableVisitor>();
}

}  // namespace expr
