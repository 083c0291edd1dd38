// The writes of one record: create, change, replace, delete, the id change and the add
// check, each a flow of the pieces.
#pragma once

#include <string>

#include "core/record/write/input_param.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace record::write::logic {

struct Pieces;

json::value Create(const Pieces& p, const ctx::Context& c, InputParam& in);
void Update(const Pieces& p, const ctx::Context& c, InputParam& in);
void Replace(const Pieces& p, const ctx::Context& c, InputParam& in);
void Delete(const Pieces& p, const ctx::Context& c, const InputParam& in);
void ChangeID(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
              const std::string& id, const std::string& user_id, const json::object& doc);
json::object CheckAdd(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                      const std::string& user_id);

}  // namespace record::write::logic
