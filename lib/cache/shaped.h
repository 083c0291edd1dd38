// Entries of the caches whose readers name the shape they want a document in (a record
// of a model, a model definition): the process entry keeps the document as its first
// reader decoded it, with its JSON text for readers that want another shape.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/cache/process_table.h"
#include "lib/entity/record.h"
#include "lib/json/json.h"

namespace cache {

struct ShapedEntry {
  std::shared_ptr<const json::value> decoded;  // null when the JSON text is null
  const entity::ValueRecord* shape = nullptr;  // null: generic JSON
  std::shared_ptr<const std::string> text;
};

// The JSON text read into the shape (a typed record, or generic JSON without one);
// nullopt for the JSON null. Throws on bad text or a member of the wrong kind.
std::optional<json::value> DecodeShaped(const std::string& text, const entity::ValueRecord* shape);

struct ShapedRead {
  // The patterns of a failed decoding, of a process hit and of a fresh text.
  const char* hit_error;
  const char* decode_error;
};

// Fills target from the process entry under key, or from the text load() gives (Redis,
// then the data acquisition), storing the new entry. A JSON null leaves target as it was.
void ReadShaped(ProcessTable<ShapedEntry>& table, const ProcessKey& key, json::value& target,
                const entity::ValueRecord* shape, const ShapedRead& errors, const std::function<std::string()>& load);

}  // namespace cache
