// Documents as the caches hand them out: shared and immutable, so no reader's change
// reaches another reader or the cache.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace cache {

using Document = std::shared_ptr<const json::object>;

// The JSON text as a document: an object, or the empty document for null. Throws
// std::invalid_argument for bad text and for any other value.
Document ParseDocument(std::string_view text);

// The document's JSON text.
std::string DocumentText(const json::object& doc);

// The "id" texts of the objects in the document's list under key, in order.
std::vector<std::string> MemberIds(const json::object& doc, std::string_view key);

}  // namespace cache

namespace entity {
class Schema;
}

namespace cache {

// A failed list read, with the documents it had gathered before the failure.
class PartialListError : public std::runtime_error {
 public:
  PartialListError(const std::string& text, std::vector<json::object> gathered)
      : std::runtime_error(text), gathered_(std::move(gathered)) {}
  const std::vector<json::object>& gathered() const { return gathered_; }

 private:
  std::vector<json::object> gathered_;
};

// The query option the caches ask lists with: the filter, and every column of the
// kind's row selected.
json::object QueryOfAllColumns(json::object filter, const entity::Schema& row);

// The documents of a list answer, each an object; anything else is skipped.
std::vector<json::object> DocumentsOf(const json::value& list);

}  // namespace cache
