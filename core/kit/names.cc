/*
 * Refuses a name by throwing and returns quietly otherwise. RefuseNameOf takes the name from the
 * document and hands RefuseName a callback that counts its holders in the store.
 */
#include "core/kit/names.h"

#include <boost/algorithm/string/trim.hpp>

#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/json/fields.h"

namespace kit {

void RefuseName(const std::string& name, const std::function<int64_t()>& count_holders, const char* field) {
  if (boost::algorithm::trim_copy(name).empty()) {
    throw errors::NewResponseWithField(400, field, 120010002, json::object(), "");
  }
  if (count_holders() > 0) {
    throw errors::NewResponseWithField(400, field, 120010003, json::object(), "%s",
                                       format::Sprintf("名称[%s]已被占用", name));
  }
}

void RefuseNameOf(const RecordTable& store, const ctx::Context& c, const std::string& project, Write write,
                  const std::string& id, const json::object& doc) {
  const std::string name = json::TextAt(doc, "name");
  // In a change an empty name counts as not given and passes; in a creation it goes on and is
  // refused as blank.
  if (write != Write::kCreate && name.empty()) return;
  RefuseName(name, [&] { return store.CountNameHolders(c, project, id, name); });
}

}  // namespace kit
