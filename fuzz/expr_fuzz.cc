// Flow template expressions. The input is the flow variables (a JSON line), then either a
// configuration document whose texts are converted as templates, or, when it is no JSON,
// one template. Parsing and evaluation end in a result or in the service's own error;
// templates holding a script span are parsed only, as their scripts run in the engine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/input.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/expr/context.h"
#include "lib/expr/convert.h"
#include "lib/expr/expr.h"
#include "lib/expr/test_records.h"
#include "lib/json/json.h"

namespace {

// Records of one project, which the spans that follow references read (read only).
std::shared_ptr<expr::FakeRecords> MakeRecords() {
  auto records = std::make_shared<expr::FakeRecords>();
  records->users[{"p", "1"}] = json::Parse(R"({"id":"1","name":"Ann","dept":["d1"]})");
  records->records[{"p", "orders", "1"}] = json::Parse(R"({"id":"1","name":"order one","qty":3})");
  records->tables[{"p", "t1"}] = json::Parse(R"({"id":"t1","name":"pumps"})");
  records->departments[{"p", "d1"}] = json::Parse(R"({"id":"d1","name":"north"})");
  records->system_variables[{"p", "v1"}] = json::Parse(R"({"limit":[1,2]})");
  return records;
}

bool HoldsScript(std::string_view text) { return text.find("{#") != std::string_view::npos; }

void Run(std::string_view variables, std::string_view text) {
  expr::Context e;
  static const std::shared_ptr<expr::FakeRecords> records = MakeRecords();
  e.records = records;
  e.zone = util::timex::Zone::Fixed("CST", 8 * 3600);
  e.clock = [] { return util::timex::Time::Date(2024, 3, 5, 14, 7, 9, 0, util::timex::Zone::Fixed("CST", 8 * 3600)).instant(); };
  e.variables = std::string(variables);
  ctx::Context c = expr::StoreContext(ctx::Background(), &e);
  json::value document;
  try {
    document = json::Parse(text);
  } catch (const std::invalid_argument&) {
    expr::ExprPtr parsed = expr::Parse(text);
    if (!HoldsScript(text)) parsed->Call(c);
    return;
  }
  // Escapes in the document may spell a script span that its text does not show.
  std::string written;
  try {
    written = json::Marshal(document);
  } catch (const std::invalid_argument&) {
    return;  // a number beyond the double range has no JSON form
  }
  if (!HoldsScript(written)) expr::ConvertVariable(c, variables, document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  std::string_view variables = fuzz::NextLine(text);
  try {
    Run(variables, text);
  } catch (const errors::Error&) {
  } catch (const errors::ResponseError&) {
  }
  return 0;
}
