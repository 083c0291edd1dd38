/*
 * Makes the site logic out of the general record logic by giving it hooks: a name check for writes
 * and a filter rewrite for queries.
 */
#include "core/kit/names.h"
#include "core/site/logic_impl.h"

namespace site::logic {

namespace {

kit::RecordHooks Hooks(std::shared_ptr<const store::Site> store) {
  kit::RecordHooks hooks;
  // The hook keeps its own shared_ptr, so the store lives as long as the hooks.
  hooks.check = [store](const ctx::Context& c, const std::string& project, kit::Write write,
                        const std::string& id, json::object& doc) {
    kit::RefuseNameOf(*store, c, project, write, id, doc);
  };
  hooks.update = kit::RecordHooks::Presence::kNone;
  hooks.prepare_query = [](const ctx::Context&, const std::string&, db::QueryOption& option) {
    RewriteFilter(option);
  };
  return hooks;
}

}  // namespace

Site::Site(std::shared_ptr<store::Site> store) : Sites(store, Hooks(store)) {}

}  // namespace site::logic
