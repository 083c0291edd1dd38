// The storage-only forms of other services: the document stored as it stands in a model's
// record table or its archive copy, with no check, conversion, bookkeeping, log, message
// or flow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace record::write::logic {

struct Pieces;

json::object CreateByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                        json::object doc);
void UpdateByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                const std::string& id, const json::object& doc);
void ReplaceByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                 const std::string& id, const json::object& doc);
void DeleteByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                const std::string& id);
int64_t DeleteManyByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                       db::QueryOption option);
json::object SaveManyByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                          std::vector<json::object> docs);
int64_t UpdateManyByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                       const std::vector<json::object>& docs);

}  // namespace record::write::logic
