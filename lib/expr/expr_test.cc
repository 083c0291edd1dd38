/*
 * Runs templates through Parse and Call, and whole configurations through ConvertVariable, against
 * in-memory records and a fixed clock. TemplateTest holds the evaluation context; the two
 * parameterised fixtures add tables of cases to it, each giving variables, an input and either the
 * expected JSON or the full error text. Google Test builds a new fixture for each case, so
 * variables and records do not carry over, but the script engine is shared by the whole process.
 * The remaining tests cover what a table cannot show well: quoting, span boundaries, script
 * caching and conflicting delimiters.
 */
#include "lib/expr/expr.h"

#include <gtest/gtest.h>

#include <map>

#include "lib/errors/errors.h"
#include "lib/expr/context.h"
#include "lib/expr/convert.h"
#include "lib/expr/test_records.h"
#include "lib/expr/visitors.h"
#include "lib/script/engine.h"

namespace expr {
namespace {

using util::timex::Time;
using util::timex::Zone;

// The clock stands at 2024-03-05 14:07:09 in UTC+8.
class TemplateTest : public ::testing::Test {
 protected:
  // StoreContext keeps a pointer to e_, not a copy, so a later change to e_.variables or to the
  // records is seen by evaluations through c_. The fixture must therefore outlive them, and e_
  // must not be replaced by another object.
  TemplateTest() {
    e_.records = records_;
    // The zone matches the one the clock's instant is built in, so {{#$time}} prints 14:07:09
    // whatever the machine's own time zone is.
    e_.zone = Zone::Fixed("CST", 8 * 3600);
    e_.clock = [] { return Time::Date(2024, 3, 5, 14, 7, 9, 0, Zone::Fixed("CST", 8 * 3600)).instant(); };
    e_.engine = &Engine();
    c_ = StoreContext(ctx::Background(), &e_);
    records_->users[{"p", "1"}] = json::Parse(R"({"id":"1","name":"Ann","dept":["d1"]})");
    records_->records[{"p", "orders", "1"}] = json::Parse(R"({"id":"1","name":"order one","qty":3})");
    records_->tables[{"p", "t1"}] = json::Parse(R"({"id":"t1","name":"pumps"})");
    records_->departments[{"p", "d1"}] = json::Parse(R"({"id":"d1","name":"north"})");
    records_->system_variables[{"p", "v1"}] = json::Parse(R"({"limit":[1,2]})");
  }

  // A function-local static: built on first use and kept for all tests in the process. Its cache
  // may already hold scripts from earlier tests, so a test can only compare counts before and
  // after.
  static script::Engine& Engine() {
    static script::Engine engine;
    return engine;
  }

  // Calls the parser directly, so parse and evaluation errors arrive without the prefix that
  // ConvertVariable adds. Setting the variables replaces those of an earlier call.
  json::value Eval(std::string_view variables, std::string_view templ) {
    e_.variables = std::string(variables);
    return Parse(templ)->Call(c_);
  }

  std::shared_ptr<FakeRecords> records_ = std::make_shared<FakeRecords>();
  Context e_;
  ctx::Context c_;
};

// Exactly one of expected and error is set: a non-null error makes the case a failure case, and
// expected is then not read.
struct TemplateCase {
  const char* name;
  const char* variables;
  const char* templ;
  const char* expected;  // JSON of the typed result; doubles written with a point
  const char* error;     // the whole error text, when it fails
};

class Templates : public TemplateTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(Templates, Evaluate) {
  const TemplateCase& c = GetParam();
  if (c.error != nullptr) {
    try {
      // FAIL returns from the test without throwing, so the handler below sees only exceptions
      // from Eval.
      json::value got = Eval(c.variables, c.templ);
      FAIL() << c.templ << " gave " << got;
    } catch (const std::exception& err) {
      EXPECT_EQ(std::string(err.what()), c.error) << c.templ;
    }
    return;
  }
  // The comparison is sensitive to the number kind: a double 5.0 does not equal an integer 5. This
  // is why a variable's value is expected as "5.0", while the script result of 2 + 1 is expected
  // as "3".
  EXPECT_EQ(Eval(c.variables, c.templ), json::Parse(c.expected)) << c.templ;
}

// The object under "#$r" points to user 1 of project p; a path that continues behind it, as in
// n.#$r.name, reads the member from that user's record.
constexpr const char* kRef = R"({"#project":"p","n":{"#$r":{"id":"1","_tableName":"user"}}})";

// The cases show how position decides the form of a value. Alone, an object keeps its type; at the
// start of a longer template it becomes JSON text; between double quotes that JSON is escaped;
// elsewhere in text it is written as map[k:v]. Doubles joined to text change to exponent form for
// large and small values: 123456 stays as it is, 1234567 becomes 1.234567e+06 and 0.00001 becomes
// 1e-05. The case name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Expr, Templates,
    ::testing::Values(
        TemplateCase{"empty", "{}", "", R"("")", nullptr},
        TemplateCase{"plain_text", "{}", "abc", R"("abc")", nullptr},
        TemplateCase{"alone_keeps_type", R"({"a":5})", "{{a}}", "5.0", nullptr},
        TemplateCase{"joined_text", R"({"a":5})", "x{{a}}", R"("x5")", nullptr},
        TemplateCase{"big_double", R"({"n":1234567})", "x{{n}}", R"("x1.234567e+06")", nullptr},
        TemplateCase{"six_digits", R"({"n":123456})", "x{{n}}", R"("x123456")", nullptr},
        TemplateCase{"small_double", R"({"n":0.00001})", "x{{n}}", R"("x1e-05")", nullptr},
        TemplateCase{"bool", R"({"b":true})", "x{{b}}", R"("xtrue")", nullptr},
        TemplateCase{"null", R"({"z":null})", "x{{z}}", R"("x<nil>")", nullptr},
        // Variables hold a control character unescaped: the value is no JSON and stays text.
        TemplateCase{"value_not_json", "{\"s\":\"a\x01" "b\"}", "{{s}}", R"("\"a\u0001b\"")", nullptr},
        TemplateCase{"array_index", R"({"l":[{"v":"a"},{"v":"b"}]})", "{{l.1.v}}", R"("b")", nullptr},
        TemplateCase{"time", "{}", "{{#$time}}", R"("2024-03-05 14:07:09")", nullptr},
        TemplateCase{"time_date", "{}", "at {{#$time.date}}", R"("at 2024-03-05")", nullptr},
        TemplateCase{"time_member_name", "{}", "{{#$timeX}}", R"("2024-03-05 14:07:09")", nullptr},
        TemplateCase{"time_path", "{}", "{{#$time.x}}", nullptr, "变量[.x]不存在"},
        TemplateCase{"system_variable", R"({"#project":"p"})", "{{#$systemVariable. v1 }}", R"({"limit":[1,2]})",
                     nullptr},
        TemplateCase{"system_variable_missing", R"({"#project":"p"})", "{{#$systemVariable.v9}}", nullptr,
                     "项目[p]变量[v9]查询系统变量错误,no such system variable"},
        TemplateCase{"system_variable_no_project", "{}", "{{#$systemVariable.v1}}", nullptr, "项目id变量为空"},
        TemplateCase{"system_variable_without_dot", "{}", "{{#$systemVariable}}", nullptr,
                     "变量[#$systemVariable]配置格式不正确"},
        TemplateCase{"object_alone", R"({"o":{"k":"v"}})", "{{o}}", R"({"k":"v"})", nullptr},
        TemplateCase{"object_at_start", R"({"o":{"k":"v"}})", "{{o}} x", R"("{\"k\":\"v\"} x")", nullptr},
        TemplateCase{"object_in_quotes", R"({"o":{"k":"v"}})", R"({"a":"{{o}}"})", R"("{\"a\":\"{\\\"k\\\":\\\"v\\\"}\"}")",
                     nullptr},
        TemplateCase{"object_inside", R"({"o":{"k":"v"}})", "a{{o}}b", R"("amap[k:v]b")", nullptr},
        TemplateCase{"blanks_kept", R"({"a":1})", "{{ a }}", nullptr, "模版[ a ]变量未找到"},
        TemplateCase{"unclosed", "{}", "{{a", nullptr,
                     "syntax: not found the suffix '}}' of previous node variable expression in 'a'"},
        TemplateCase{"unclosed_script", R"({"a":1})", "{{a}}{#b", nullptr,
                     "syntax: not found the suffix '#}' of script expression in 'b'"},
        TemplateCase{"script_with_variable", R"({"a":2})", "{#{{a}}+1#}", "3", nullptr},
        TemplateCase{"script_object", R"({"o":{"k":"v"}})", "{#{{o}}.k + '!'#}", R"("v!")", nullptr},
        TemplateCase{"script_in_text", R"({"a":2})", "n={#{{a}}*{{a}}#}", R"("n=4")", nullptr},
        TemplateCase{"script_placeholder_in_string", R"({"a":2})", "{#'{{a}}'#}", nullptr,
                     "脚本 {#'{{a}}'#} 模版表达式错误"},
        TemplateCase{"script_modern", "{}", "{#[1,2,3].map(x => x * 2)#}", "[2,4,6]", nullptr},
        TemplateCase{"nested_in_time", R"({"a":1})", "{{#$time{{a}}}}", nullptr,
                     "parse expr '{{#$time{{a}}}}' failed, syntax: system variable expression at position 0 "
                     "'{{#$time{{a}}}}' cannot contains sub-expressions"},
        TemplateCase{"reference_user", kRef, "{{n.#$r.name}}", R"("Ann")", nullptr},
        TemplateCase{"reference_deep", kRef, "{{n.#$r.dept.0}}", R"("d1")", nullptr},
        TemplateCase{"reference_no_project", R"({"n":{"#$r":{"id":"1","_tableName":"user"}}})", "{{n.#$r.name}}",
                     nullptr, "项目id变量为空"},
        TemplateCase{"reference_record", R"({"#project":"p","n":{"#$r":{"id":"1","_tableName":"orders"}}})",
                     "{{n.#$r.qty}}", "3.0", nullptr},
        TemplateCase{"reference_table", R"({"#project":"p","#$t":{"id":"t1","_tableName":"table"}})",
                     "{{#$t.name}}", R"("pumps")", nullptr},
        TemplateCase{"reference_department", R"({"#project":"p","#$d":{"id":"d1","_tableName":"department"}})",
                     "{{#$d.name}}", R"("north")", nullptr},
        TemplateCase{"reference_missing_member", kRef, "{{n.#$r.age}}", nullptr, "项目[p]变量[n.#$r.age]变量不存在"},
        TemplateCase{"reference_missing_user", R"({"#project":"p","n":{"#$r":{"id":"9","_tableName":"user"}}})",
                     "{{n.#$r.name}}", nullptr, "查询用户错误: no such user"},
        TemplateCase{"reference_missing_record", R"({"#project":"p","n":{"#$r":{"id":"9","_tableName":"orders"}}})",
                     "{{n.#$r.name}}", nullptr, "查询项目[p] 表[orders] id[9]错误: no such record"},
        TemplateCase{"reference_no_id", R"({"#project":"p","n":{"#$r":{"_tableName":"user"}}})", "{{n.#$r.name}}",
                     nullptr, "项目[p]变量[n.#$r.name]ID变量为空"},
        TemplateCase{"reference_no_table", R"({"#project":"p","n":{"#$r":{"id":"1"}}})", "{{n.#$r.name}}", nullptr,
                     "项目[p]变量[n.#$r.name]表名变量为空"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value written between double quotes is escaped as a JSON string in full, so the text
// around it stays valid JSON whatever the value holds: structured values, plain texts and
// the members of referenced records alike.
TEST_F(TemplateTest, ValueBetweenQuotesKeepsTheTextValidJson) {
  // The name holds a quote, a backslash and a newline once parsed, three characters that would
  // each break a JSON string if written raw. It is added here, to this test's own records.
  records_->users[{"p", "2"}] = json::Parse(R"({"id":"2","name":"O\"Neil \\ \n"})");
  const std::string variables = R"({"#project":"p","u":{"#$r":{"id":"2","_tableName":"user"}},)"
                                R"("o":{"path":"C:\\data\\x","note":"line\nnext\u0001","q":"say \"hi\"","n":1234567}})";
  // The expected values are read from the same variables text, so they are the decoded values and
  // not their escaped spelling.
  const json::value o = json::Parse(variables).at("o");
  struct Case {
    const char* templ;
    json::value want;     // the value of "a" in the answer read as JSON
    bool nested = false;  // "a" holds want as JSON text
  };
  for (const Case& c : {
           Case{R"({"a":"{{o}}"})", o, true},
           Case{R"({"a":"{{o.q}}"})", o.at("q")},
           Case{R"({"a":"{{o.path}}"})", o.at("path")},
           Case{R"({"a":"{{o.note}}"})", o.at("note")},
           Case{R"({"a":"{{o.n}}"})", json::value("1.234567e+06")},
           Case{R"({"a":"{{u.#$r.name}}"})", json::value("O\"Neil \\ \n")},
       }) {
    json::value got = Eval(variables, c.templ);
    json::value doc;
    ASSERT_NO_THROW(doc = json::Parse(got.as_string())) << c.templ << " gave " << got;
    // Reading the answer as JSON undoes the escaping once. For {{o}} that leaves the object's JSON
    // text, so the nested case parses a second time before comparing; the other cases already hold
    // the plain value.
    EXPECT_EQ(c.nested ? json::Parse(doc.at("a").as_string()) : doc.at("a"), c.want) << c.templ;
  }
}

// In "{#}x#}" the characters "#}" occur already at offset 1, overlapping the opening delimiter.
// The closing one has to be searched behind the opening, which makes the content "}x" and not an
// empty script. The second template puts another span in front, so the same must hold when the
// script does not start at offset 0.
TEST_F(TemplateTest, ScriptSpansKeepTheirTextAndShareOneInterpreter) {
  for (const char* templ : {"{#}x#}", "{{a}}{#}x#}"}) {
    ExprPtr parsed = Parse(templ);
    // The template's children are in text order, so the script is the last one in both templates;
    // a lone span is also reached through the children.
    ExprPtr script = parsed->Children().back();
    EXPECT_EQ(script->Content(), "{#}x#}") << templ;
    ASSERT_EQ(script->Children().size(), 1u) << templ;
    EXPECT_EQ(script->Children()[0]->Content(), "}x") << templ;
  }
  // The three runs give 0, 10 and 20 but add one cache entry between them: the value of a is not
  // part of what the engine caches. Writing values into the script source would add one entry per
  // value.
  size_t before = Engine().CachedCount();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Eval(R"({"#project":"p","a":)" + std::to_string(i) + "}", "{#{{a}}*10#}"), json::value(i * 10));
  EXPECT_EQ(Engine().CachedCount(), before + 1);
}

// Both visitors open with "{{" at offset 2 of "ab{{c}}", and the parser must refuse to choose
// between them. ParseWith takes the visitors as an argument, so Twin is not registered for the
// other tests.
TEST_F(TemplateTest, EqualOpeningsConflict) {
  struct Twin : Visitor {
    int64_t FindEnd(std::string_view t) const override { return t.find("}}") + 2; }
    Opening FindStart(std::string_view t) const override {
      size_t at = t.find("{{");
      return at == std::string_view::npos ? Opening{} : Opening{static_cast<int64_t>(at), static_cast<int64_t>(at) + 2, true};
    }
    ExprPtr Visit(const Node& n) const override { return NewConstExpr(n.content, n.start); }
  };
  std::vector<std::shared_ptr<const Visitor>> visitors = {NewPrevNodeVariableVisitor(), std::make_shared<Twin>()};
  try {
    ParseWith("ab{{c}}", visitors);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "conflict: more than one expr have same prefix at position 2 '{{'");
  }
}

// Input and expected are JSON documents, so a template text appears there with its own quotes. As
// in TemplateCase, a non-null error selects the failure path.
struct ConvertCase {
  const char* name;
  const char* variables;
  const char* input;     // JSON
  const char* expected;  // JSON
  const char* error;
};

class Conversions : public TemplateTest, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(Conversions, Convert) {
  const ConvertCase& c = GetParam();
  json::value input = json::Parse(c.input);
  // A deep copy to compare with at the end; the check runs after successful and failed conversions
  // alike, since a failure may come halfway through a list.
  json::value before = input;
  if (c.error != nullptr) {
    try {
      json::value got = ConvertVariable(c_, c.variables, input);
      FAIL() << c.input << " gave " << got;
    } catch (const std::exception& err) {
      EXPECT_EQ(std::string(err.what()), c.error);
    }
  } else {
    EXPECT_EQ(ConvertVariable(c_, c.variables, input), json::Parse(c.expected)) << c.input;
  }
  EXPECT_EQ(input, before) << "the input was changed";
}

// Plain numbers pass through and stay integers, while "{{a}}" yields the double 5.0. The dollar
// cases fix when the marker is replaced: in keys, in a text result and in a text that came from a
// variable, but not inside an object result, where "@#$b" stays. The last two cases show that an
// error names only the text that failed, not the list or object around it, even when an earlier
// element was converted.
INSTANTIATE_TEST_SUITE_P(
    Expr, Conversions,
    ::testing::Values(
        ConvertCase{"number", "{}", "5", "5", nullptr},
        ConvertCase{"bool", "{}", "true", "true", nullptr},
        ConvertCase{"null", "{}", "null", "null", nullptr},
        ConvertCase{"alone", R"({"a":5})", R"("{{a}}")", "5.0", nullptr},
        ConvertCase{"dollar_text", R"({"a":5})", R"("@#$x{{a}}")", R"("$x5")", nullptr},
        ConvertCase{"dollar_key", R"({"a":5})", R"({"@#$gte":"{{a}}"})", R"({"$gte":5.0})", nullptr},
        ConvertCase{"dollar_from_variable", R"({"b":"@#$b"})", R"("{{b}}")", R"("$b")", nullptr},
        ConvertCase{"dollar_inside_object_kept", R"({"o":{"k":"@#$b"}})", R"("{{o}}")", R"({"k":"@#$b"})", nullptr},
        ConvertCase{"empty_list", "{}", "[]", "[]", nullptr},
        ConvertCase{"empty_map", "{}", "{}", "{}", nullptr},
        ConvertCase{"empty_text", "{}", R"("")", R"("")", nullptr},
        ConvertCase{"list_of_maps", R"({"a":5})", R"([{"x":"{{a}}","y":[1,"t{{a}}"]}])", R"([{"x":5.0,"y":[1,"t5"]}])",
                    nullptr},
        ConvertCase{"second_does_not_parse", R"({"a":5})", R"(["{{a}}","{{a"])", nullptr,
                    "解析模版[{{a]错误,syntax: not found the suffix '}}' of previous node variable expression in 'a'"},
        ConvertCase{"innermost_failure", "{}", R"({"a":{"b":["ok","{{zz}}"]}})", nullptr,
                    "处理模版[{{zz}}]变量错误,模版[zz]变量未找到"}),
    [](const auto& info) { return std::string(info.param.name); });

// The variables pass through JSON text before the path a.b.0 is looked up, and the integer 7 comes
// back as the double 7.0, as it does for variables given as text.
TEST_F(TemplateTest, DoConvertVariableWritesTheVariablesFirst) {
  json::value vars = json::Parse(R"({"a":{"b":[7]}})");
  EXPECT_EQ(DoConvertVariable(c_, vars, json::Parse(R"({"k":"{{a.b.0}}"})")), json::Parse(R"({"k":7.0})"));
}

}  // namespace
}  // namespace expr
