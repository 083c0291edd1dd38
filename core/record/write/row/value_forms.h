// The values of a record write brought into their fields' forms, and the unique fields.
#pragma once

#include <string>
#include <vector>

#include "core/record/write/deps.h"
#include "lib/context/context.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

namespace record::write::logic {

class ValueForms {
 public:
  explicit ValueForms(const Deps& deps) : deps_(deps) {}

  // The values brought into their fields' forms, then (unique_check) the unique fields
  // checked against the other records.
  void checkTablePropertyDefault(const ctx::Context& c, const std::string& project, const json::object& model,
                                 json::object& doc, const std::string& id, bool unique_check = true) const;

 private:
  const Deps& deps_;
};

// frame::codes::kUniqueValueTaken, as for a value a stored record holds, when two of the documents
// (in their normalised form) give a unique field the same checked value: one transaction would
// store both.
void CheckUniqueWithinBatch(const json::object& model, const std::vector<json::object>& docs);
// Inside a catch block of a record write: when the database's unique index of a field refused the
// write (another writer stored the value first), throws frame::codes::kUniqueValueTaken as the
// check before the write does, naming the value of the first document that carries it; returns for
// every other failure.
void AnswerUniqueLoss(const json::object& model, const entity::TableDesc& layout,
                      const std::vector<const json::object*>& docs);
// Inside a catch block of one record's write: when the table's primary key refused `id` (a
// create that lost the race for it), throws frame::codes::kIDTaken as the id check before the
// write does; returns for every other failure.
void AnswerIdLoss(const entity::TableDesc& layout, const std::string& id);

// Notes how the flow service answered a record flow's start (null: it did): its absence

}  // namespace record::write::logic
