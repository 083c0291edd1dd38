// What tells one configuration collection from another: its table and record type, the
// variant of its writes, how its names are checked, how a PATCH body is read and which
// routes take a token. The six-route design of core/collection runs over it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/kit/record_logic.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace entity {
class Schema;
}

namespace collection {

namespace store {
class Collection;
}

// Shared: writes by the row's own id, a delete reads first (an unknown id is not found).
// Own: writes by the path id, a delete removes directly.
enum class Variant { kShared, kOwn };
// Merged: dotted keys of a PATCH body set their nested path first. Straight: read as it is.
enum class PatchForm { kMerged, kStraight };
// Writes: only the four writing routes take a token. Every: all six do.
enum class TokenRule { kWrites, kEvery };

using Write = kit::Write;

// The checks of one write before anything is written: refusals are 400 with their field.
// May set the document's id (a create without one has a new object id already).
struct Description;
using WriteCheck = void (*)(const Description& d, const store::Collection& store, const ctx::Context& c,
                            const std::string& project, Write write, const std::string& id, json::object& doc);

struct Description {
  std::string group;   // "/theme"
  std::string member;  // "/theme/:id"
  const entity::Schema& (*kind)();
  Variant variant;
  PatchForm patch;
  TokenRule token;
  WriteCheck check;
  std::vector<std::string> listed;  // always projected in a list
  bool missing_reads_empty = false; // a read in a project without the table answers {}
};

// The name rule of named collections: a create always checks the name; a change only a
// name it gives; a replace of the shared variant only a name it gives, of the own variant
// always.
void CheckNamed(const Description& d, const store::Collection& store, const ctx::Context& c,
                const std::string& project, Write write, const std::string& id, json::object& doc);

// The six collections.
const Description& Themes();
const Description& Styles();
const Description& Translations();
const Description& ScriptSettings();
const Description& ResourceTypes();
const Description& TreeStructures();
const std::vector<const Description*>& All();

}  // namespace collection
