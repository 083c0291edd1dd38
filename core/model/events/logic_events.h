// What every model write announces once it is stored: the change log entry with its
// "logHandle" message and table-change flows, and the messages on "searchRelate" and
// "formulaRelate" for lookup-reference and formula fields. Shared by the write flows of
// the model logic.
#pragma once

#include <string>

#include "core/model/logic_impl.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace model::logic {

// One change log entry: "表增加", "表修改" or "表删除" as message and type.
struct TableLogEntry {
  std::string user_id;
  std::string message;
  std::string type;
  std::string model_id;
  json::value new_data;  // the new (or deleted) model document
  json::value old_data;  // modifications only: the stored document before the change
  std::string title;     // the model title the flows show
};

// Stores the entry, announces it on "logHandle" and starts the table-change flows in the
// background. Never throws: the first failure ends it quietly (logged at debug level).
void writeTableLog(const Deps& deps, const ctx::Context& c, const std::string& project, const Caller& caller,
                   const TableLogEntry& entry);
void writeTableDeleteLog(const Deps& deps, const ctx::Context& c, const std::string& project, const Caller& caller,
                         const TableLogEntry& entry);

// The "add" messages of a new model's lookup-reference ("查找引用") and formula ("公式")
// fields, sent only when there is one. Only an encoding failure throws.
void sendSearchRelateAdd(const Deps& deps, const ctx::Context& c, const std::string& project,
                         const std::string& model_id, const json::object& field_group);
void sendFormulaRelateAdd(const Deps& deps, const ctx::Context& c, const std::string& project,
                          const std::string& model_id, const json::object& field_group);
// The "change" messages ({"edit", "delete"}) between the old and the new field group.
void sendSearchRelateChange(const Deps& deps, const ctx::Context& c, const std::string& project,
                            const std::string& model_id, const json::object& new_group,
                            const json::object& old_group);
void sendFormulaRelateChange(const Deps& deps, const ctx::Context& c, const std::string& project,
                             const std::string& model_id, const json::object& new_group,
                             const json::object& old_group);

// The "delete" messages (empty bodies) of a model that is gone or has a new id.
void sendRelateDelete(const Deps& deps, const ctx::Context& c, const std::string& project,
                      const std::string& model_id);

// `creator` and `catalog` given as documents (or lists of them) become the text of their
// "id"; null becomes "". A document without "id" or a value of another type throws.
void addFormatedList(json::object& doc);

// --- model-change announcement: every instance forgets a changed model's layouts ---

// Drops the model's cached definition (process table and Redis hash) after a committed
// write; a failure (Redis away) is logged and retried in the background, never answered.
void dropCachedModel(const Deps& deps, const std::string& project, const std::string& model_id);

// Tells every instance of the service that the model changed, took another id or was
// deleted (for a new id, announce the old and the new one): each instance forgets its
// cached layouts and cached definition of that model id on the broker message
// "tableSchemaChange", project, model id (see core/model/model_changes.h); this instance
// forgets them at once as well. Never throws: a failed publish is logged.
void announceModelChange(const Deps& deps, const ctx::Context& c, const std::string& project,
                         const std::string& model_id);

}  // namespace model::logic
