// The model reads of the record writes and the hand-off of a data source's records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record/write/deps.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace record::write::logic {

class Models {
 public:
  explicit Models(const Deps& deps) : deps_(deps) {}

  // The model document with the projected keys ("id" and "title" always); none when the
  // project has no such model.
  std::optional<json::object> Model(const ctx::Context& c, const std::string& project, const std::string& id,
                                    const std::vector<std::string>& projection) const;
  // As Model, a model that is not there answered by the collection check
  // (frame::codes::kBlankModelID for a blank id, frame::codes::kNoSuchModel for no such model): one
  // read where a check and a read were two. None only when the model went between the two.
  std::optional<json::object> CheckedModel(const ctx::Context& c, const std::string& project, const std::string& id,
                                           const std::vector<std::string>& projection) const;
  // For a model whose records a data source keeps and that names an interface for the
  // operation ("create", "update", "replace", "delete"): the data service's answer to the
  // data (codes::kDataServiceFailed when the call fails); none for any other model.
  std::optional<std::string> ByDataSource(const ctx::Context& c, const std::string& project, const json::object& model,
                                          std::string_view operation, const json::object& data) const;

 private:
  const Deps& deps_;
};

}  // namespace record::write::logic
