// The one tail of the create, the update and the replace of a record: the typed row, the
// joined log entry, the store write, the "data" message, the cache, the department links,
// the log with its "tabledata" message, the flows and the custom change message.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/record/write/log/joined_log.h"
#include "core/record/write/row/parents.h"
#include "core/record/write/store.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace record::write::logic {

struct InputParam;
struct Pieces;

// What differs between the writes that share the tail.
struct Tail {
  Tail(ChangeLog log, std::string_view first_event, std::string flow_operation = {})
      : change(log), event(first_event), operation(std::move(flow_operation)) {}

  // The log action with its contents; `old_data` set marks the change of a stored record,
  // whose cached copy goes and whose custom change is announced.
  ChangeLog change;
  std::string_view event;  // the first record flow's event
  std::string operation;   // the flows' operation ("add" for a create)
  // The store's write of the typed row.
  std::function<void(const store::TypedRow&, const store::WriteInput&, const ParentLinks&)> write;
  // A missing record table or column is made and the write runs once more (a create).
  bool widen = false;
  // Completes the write's input before the record's turn is made (a create's serial
  // numbers and per-asset row); may be empty.
  std::function<void(store::WriteInput&)> prepare;
  // Runs after the log (a create's per-asset row the write did not store); may be empty.
  std::function<void()> logged;
  // A replace: a department field or setting the document leaves out counts as emptied.
  bool whole = false;
  // Whether a call between services starts the flows too.
  bool flows_for_service = true;
};

// Writes record `id` of in.doc (normalised in place) with the tail; `change.data` is the
// document as it came, before its defaults.
void CommitRecord(const Pieces& p, const ctx::Context& c, InputParam& in, const std::string& id,
                  const json::object& model, const Tail& tail);

}  // namespace record::write::logic
