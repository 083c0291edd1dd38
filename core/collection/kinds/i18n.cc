// Translations: no name column; the "code" and "name" members of "basic" are kept unique,
// each checked only when it is a text.
#include <boost/algorithm/string/trim.hpp>

#include "core/collection/kinds/description.h"
#include "core/collection/store.h"
#include "core/kit/names.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"

namespace collection {

namespace {

// Null both for a missing key and for a value that is not a text, so the caller skips either case.
// The pointer reaches into `basic` and holds only while that object is unchanged.
const json::string* MemberText(const json::object& basic, std::string_view key) {
  const json::value* v = basic.if_contains(key);
  return v && v->is_string() ? &v->get_string() : nullptr;
}

// The kind of write is not looked at: a create, a change and a replace pass the same checks. The
// code comes first, so a document wrong in both is refused for its code.
void CheckTranslation(const Description&, const store::Collection& store, const ctx::Context& c,
                      const std::string& project, Write, const std::string& id, json::object& doc) {
  const json::value* basic = doc.if_contains("basic");
  if (basic == nullptr || !basic->is_object()) return;
  if (const json::string* code = MemberText(basic->get_object(), "code")) {
    const std::string text(*code);
    // Only this test trims. " a " passes it and is looked up with its spaces.
    if (boost::algorithm::trim_copy(text).empty()) {
      throw errors::NewResponseWithField(400, "code", 120010004, json::object(), "");
    }
    if (store.CountHolders(c, project, id, "basic.code", text) > 0) {
      throw errors::NewResponseWithField(400, "code", 120010005, json::object(), "%s",
                                         format::Sprintf("标识[%s]已被占用", text));
    }
  }
  if (const json::string* name = MemberText(basic->get_object(), "name")) {
    const std::string text(*name);
    // The lookup is handed over as a function, leaving it to RefuseName whether the query runs.
    kit::RefuseName(text, [&] { return store.CountHolders(c, project, id, "basic.name", text); });
  }
}

}  // namespace

const Description& Translations() {
  // With merged patches, {"basic.name":"x"} reaches the check as a "basic" object.
  static const Description d{"/i18n", "/i18n/:id", entity::I18NSchema, Variant::kShared, PatchForm::kMerged,
                             TokenRule::kWrites, CheckTranslation, {"id"}};
  return d;
}

}  // namespace collection
