#include "core/collection/logic.h"
#include "core/site/logic_impl.h"
#include "lib/json/fields.h"

namespace site::logic {

namespace {

router::RecordHooks Hooks(std::shared_ptr<const store::Site> store) {
  router::RecordHooks hooks;
  // A creation names the site; a change only where it gives a name.
  hooks.check = [store](const ctx::Context& c, const std::string& project, router::Write write,
                        const std::string& id, json::object& doc) {
    const std::string name = json::TextAt(doc, "name");
    if (write != router::Write::kCreate && name.empty()) return;
    collection::logic::RefuseName(name, [&] { return store->CountNameHolders(c, project, id, name); });
  };
  hooks.update = router::RecordHooks::Presence::kNone;
  hooks.prepare_query = [](const ctx::Context&, const std::string&, db::QueryOption& option) {
    RewriteFilter(option);
  };
  return hooks;
}

}  // namespace

Site::Site(std::shared_ptr<store::Site> store) : Sites(store, Hooks(store)) {}

}  // namespace site::logic
