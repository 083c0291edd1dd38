#include <boost/algorithm/string/trim.hpp>

#include "core/collection/logic_impl.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/json/fields.h"

namespace collection {

void CheckNamed(const Description& d, const store::Collection& store, const ctx::Context& c,
                const std::string& project, Write write, const std::string& id, json::object& doc) {
  const std::string name = json::TextAt(doc, "name");
  const bool always = write == Write::kCreate || (write == Write::kReplace && d.variant == Variant::kOwn);
  if (!always && name.empty()) return;
  logic::RefuseName(name, [&] { return store.CountHolders(c, project, id, "name", name); });
}

namespace logic {

void RefuseName(const std::string& name, const std::function<int64_t()>& count_holders, const char* field) {
  if (boost::algorithm::trim_copy(name).empty()) {
    throw errors::NewResponseWithField(400, field, errors::codes::kBlankName, json::object(), "");
  }
  if (count_holders() > 0) {
    throw errors::NewResponseWithField(400, field, errors::codes::kNameTaken, json::object(), "%s",
                                       format::Sprintf("名称[%s]已被占用", name));
  }
}

namespace {

router::RecordHooks Hooks(const Description& d, std::shared_ptr<const store::Collection> store) {
  router::RecordHooks hooks;
  hooks.check = [&d, store](const ctx::Context& c, const std::string& project, Write write, const std::string& id,
                            json::object& doc) { d.check(d, *store, c, project, write, id, doc); };
  hooks.update = hooks.replace = router::RecordHooks::Presence::kNone;
  hooks.remove = d.variant == Variant::kShared ? router::RecordHooks::Presence::kRecord
                                               : router::RecordHooks::Presence::kNone;
  return hooks;
}

}  // namespace

void RefuseNameOf(const router::RecordTable& store, const ctx::Context& c, const std::string& project,
                  router::Write write, const std::string& id, const json::object& doc) {
  const std::string name = json::TextAt(doc, "name");
  if (write != router::Write::kCreate && name.empty()) return;
  RefuseName(name, [&] { return store.CountNameHolders(c, project, id, name); });
}

Collection::Collection(const Description& description, std::shared_ptr<store::Collection> store)
    : Records(store, Hooks(description, store)), d_(description) {}

}  // namespace logic
}  // namespace collection
