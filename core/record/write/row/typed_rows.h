// The typed rows of a record write: the record row and the per-asset row.
#pragma once

#include <string>

#include "core/record/write/deps.h"
#include "core/record/write/store.h"
#include "lib/json/json.h"

namespace record::write::logic {

class TypedRows {
 public:
  explicit TypedRows(const Deps& deps) : deps_(deps) {}

  // The typed row of the model's record table from the document, normalised in place.
  store::TypedRow GetExtStruct(const std::string& project, const json::object& model, json::object& doc) const;
  // The per-asset row of the model from the map.
  store::TypedRow GetAssetStruct(const std::string& project, const json::object& model, json::object& doc) const;
  // A new record's per-asset row: a fresh id, the record's creator, model and id, the
  // "_settings" values, a device's name.
  store::TypedRow AssetRow(const InputParam& in, const json::object& model, const std::string& id,
                           bool is_device) const;

 private:
  const Deps& deps_;
};

}  // namespace record::write::logic
