#include "core/collection/logic.h"
#include "core/site/logic_impl.h"

namespace site::logic {

namespace {

router::RecordHooks Hooks(std::shared_ptr<const store::Site> store) {
  router::RecordHooks hooks;
  hooks.check = [store](const ctx::Context& c, const std::string& project, router::Write write,
                        const std::string& id, json::object& doc) {
    collection::logic::RefuseNameOf(*store, c, project, write, id, doc);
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
