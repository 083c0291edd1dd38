// The pieces the record writes are composed of, each built once over the collaborators.
#pragma once

#include <memory>
#include <utility>

#include "core/record/write/commit/commits.h"
#include "core/record/write/commit/record_turns.h"
#include "core/record/write/departments/departments.h"
#include "core/record/write/deps.h"
#include "core/record/write/flows/flows.h"
#include "core/record/write/log/record_log.h"
#include "core/record/write/models/models.h"
#include "core/record/write/row/serial_numbers.h"
#include "core/record/write/row/typed_rows.h"
#include "core/record/write/row/value_forms.h"
#include "core/record/write/scope/edit_scope.h"

namespace record::write::logic {

// The flows of single/ and batch/ take what they use from here; the pieces refer to one
// another and to `deps`, so they stay where they were built.
struct Pieces {
  explicit Pieces(Deps d) : deps(std::move(d)) {}
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  const Deps deps;
  const Models models{deps};
  const TypedRows rows{deps};
  const ValueForms values{deps};
  const SerialNumbers serials{deps};
  const Commits commits{deps, std::make_shared<RecordTurns>()};
  const RecordLog log{deps, commits};
  const Flows flows{deps};
  const EditScope scope{deps};
  const Departments departments{deps, models};
};

}  // namespace record::write::logic
