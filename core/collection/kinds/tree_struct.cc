// Tree structures: the id is the name at creation, every route takes a valid token, and a
// read in a project that never stored one answers {}.
#include "core/collection/kinds/description.h"
#include "core/collection/logic.h"
#include "core/collection/store.h"
#include "lib/entity/kinds.h"

namespace collection {

namespace {

void CheckTree(const Description& d, const store::Collection& store, const ctx::Context& c,
               const std::string& project, Write write, const std::string& id, json::object& doc) {
  if (write != Write::kCreate) return CheckNamed(d, store, c, project, write, id, doc);
  const json::value* name = doc.if_contains("name");
  const std::string text = name && name->is_string() ? std::string(name->get_string()) : std::string();
  // Named by its name: a record renamed to this name holds it under another id.
  doc["id"] = text;
  CheckNamed(d, store, c, project, write, text, doc);
}

}  // namespace

const Description& TreeStructures() {
  static const Description d{"/treestruct", "/treestruct/:id", entity::TreeStructSchema, Variant::kShared,
                             PatchForm::kMerged, TokenRule::kEvery, CheckTree, {"id", "name"}, true};
  return d;
}

}  // namespace collection
