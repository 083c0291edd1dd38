/*
 * Ties a collection's description and store to the record kit. Hooks packs the description's own
 * check into the kit's check hook, along with whether a delete must find its record first.
 * CheckNamed is the name rule such a check can use, and it counts holders through the same store.
 */
#include "core/collection/logic_impl.h"

#include <memory>
#include <string>

#include "core/kit/names.h"
#include "lib/json/fields.h"

namespace collection {

void CheckNamed(const Description& d, const store::Collection& store, const ctx::Context& c,
                const std::string& project, Write write, const std::string& id, json::object& doc) {
  const std::string name = json::TextAt(doc, "name");
  // A create, or a replace of the own variant, is checked even with an empty name; other writes
  // without a name skip the rule.
  const bool always = write == Write::kCreate || (write == Write::kReplace && d.variant == Variant::kOwn);
  if (!always && name.empty()) return;
  kit::RefuseName(name, [&] { return store.CountHolders(c, project, id, "name", name); });
}

namespace logic {

namespace {

kit::RecordHooks Hooks(const Description& d, std::shared_ptr<const store::Collection> store) {
  kit::RecordHooks hooks;
  // The hook shares the store's ownership but holds the description by reference, so the
  // description must outlive it.
  hooks.check = [&d, store](const ctx::Context& c, const std::string& project, Write write, const std::string& id,
                            json::object& doc) { d.check(d, *store, c, project, write, id, doc); };
  hooks.update = hooks.replace = kit::RecordHooks::Presence::kNone;
  hooks.remove = d.variant == Variant::kShared ? kit::RecordHooks::Presence::kRecord
                                               : kit::RecordHooks::Presence::kNone;
  return hooks;
}

}  // namespace

Collection::Collection(const Description& description, std::shared_ptr<store::Collection> store)
    : Records(store, Hooks(description, store)), d_(description) {}

}  // namespace logic
}  // namespace collection
