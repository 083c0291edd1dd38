/*
 * Plugs the safe-zone rules into the shared record logic as two hooks: one checks writes, the
 * other fills an empty table before a list read. Both hooks share ownership of the store, so it
 * lives as long as they do.
 */
#include <boost/algorithm/string/trim.hpp>

#include "core/kit/names.h"
#include "core/safezone/logic_impl.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"

namespace safezone::logic {

namespace {

constexpr int kDefaultZones = 256;
constexpr int64_t kSeedFailed = 120020016;

// Needs i of at least 1: 0 would give "@", the character before "A".
std::string ZoneName(int i) { return i <= 26 ? std::string(1, char('A' + i - 1)) : std::to_string(i); }

kit::RecordHooks Hooks(const std::shared_ptr<const store::SafeZone>& store) {
  kit::RecordHooks hooks;
  // A creation gives a free id and a name; a change only the name it gives is checked.
  hooks.check = [store](const ctx::Context& c, const std::string& project, kit::Write write,
                        const std::string& id, json::object& doc) {
    // The trimmed copy serves only this test; the id itself is not changed.
    if (write == kit::Write::kCreate && boost::algorithm::trim_copy(id).empty()) {
      throw errors::NewResponseWithField(400, "id", 120010004, json::object(), "");
    }
    if (write == kit::Write::kCreate && store->Count(c, project, json::object{{"id", id}}) > 0) {
      throw errors::NewResponseWithField(400, "id", 120010005, json::object{{"id", id}}, "%s",
                                         format::Sprintf("编号[%s]已被占用", id));
    }
    kit::RefuseNameOf(*store, c, project, write, id, doc);
  };
  // The first list read of an empty table seeds the default set.
  hooks.prepare_query = [store](const ctx::Context& c, const std::string& project, db::QueryOption&) {
    // Counts the whole table without the request's filter, so a filter that matches nothing does
    // not seed a filled table.
    if (store->Count(c, project) != 0) return;
    store->PrepareTable(c, project);
    // Only the insert runs under the seeding code; a failure to prepare the table is raised
    // outside it.
    errors::WithCode(kSeedFailed, [&] {
      store->InsertDefaults(c, project);
    });
  };
  return hooks;
}

}  // namespace

std::vector<entity::Row> DefaultZones() {
  const auto& kind = entity::SafeZoneSchema();
  std::vector<entity::Row> zones;
  zones.reserve(kDefaultZones);
  for (int i = 1; i <= kDefaultZones; ++i) {
    zones.push_back(kind.ToEntity(json::object{{"id", crypto::NewObjectID()}, {"num", double(i)}, {"name", ZoneName(i)}}));
  }
  return zones;
}

// The store is copied into both arguments, because their evaluation order is unspecified and a
// move into one could leave the other null.
SafeZone::SafeZone(std::shared_ptr<const store::SafeZone> store) : RecordLogic(store, Hooks(store)) {}

}  // namespace safezone::logic
