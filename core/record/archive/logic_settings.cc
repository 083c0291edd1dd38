// The settings operations: the id of a new setting, the name check, the day counts.
#include <boost/algorithm/string/trim.hpp>

#include "core/record/archive/logic_impl.h"
#include "lib/errors/response_error.h"

namespace record::archive::logic {

namespace {

// None stands for absent, null or not a number, which lets callers tell a missing count from a 0.
// Doubles are truncated, so 0.5 becomes 0 and fails as an interval, while 1.9 passes as 1.
std::optional<int64_t> Whole(const json::value* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<int64_t>(v->get_uint64());
  if (v->is_double()) return static_cast<int64_t>(v->get_double());
  return std::nullopt;
}

}  // namespace

bool RunnableSetting(const json::object& setting) {
  const std::optional<int64_t> interval = Whole(setting.if_contains("interval"));
  const std::optional<int64_t> duration = Whole(setting.if_contains("duration"));
  // Settings are tested again when they are due, whatever the write check let through. A duration
  // that is not a number counts as absent here, in line with the daily jobs, which read it as 0.
  return interval && *interval >= 1 && (!duration || *duration >= 0);
}

namespace {

// The name a write must give (a creation) or gives, then the day counts it gives.
void Check(const store::Settings& store, const ctx::Context& c, const std::string& project, const std::string& id,
           const json::object& doc, bool name_required) {
  const json::value* name = doc.if_contains("name");
  // A creation must carry a name; a change may leave it out or send null, and then the name checks
  // are skipped.
  if (name_required || (name && !name->is_null())) {
    const std::string text = name && name->is_string() ? boost::trim_copy(std::string(name->get_string())) : "";
    if (text.empty()) throw errors::NewResponseWithField(400, "name", 120010002, nullptr, "%s", "名称为空");
    // Trimming serves the blank test alone: the name is compared with its spaces. The dereference
    // relies on the test above, since text is non-empty only when name holds a string.
    if (store.CountNameHolders(c, project, id, std::string(name->get_string())) > 0) {
      throw errors::NewResponseWithField(400, "name", 120010003, nullptr, "名称[%s]已被占用",
                                         std::string(name->get_string()));
    }
  }
  // A day count below these would divide by zero or put the cut-off in the future.
  if (const json::value* interval = doc.if_contains("interval"); interval && !interval->is_null()) {
    const std::optional<int64_t> n = Whole(interval);
    if (!n || *n < 1) throw errors::NewResponseWithField(400, "interval", 400, nullptr, "%s", "interval 应为不小于1的整数");
  }
  if (const json::value* duration = doc.if_contains("duration"); duration && !duration->is_null()) {
    const std::optional<int64_t> n = Whole(duration);
    if (!n || *n < 0) throw errors::NewResponseWithField(400, "duration", 400, nullptr, "%s", "duration 应为不小于0的整数");
  }
}

kit::RecordHooks Hooks(const std::shared_ptr<const store::Settings>& store) {
  kit::RecordHooks hooks;
  // The closure holds its own shared_ptr, so the store lives as long as the hooks do.
  hooks.check = [store](const ctx::Context& c, const std::string& project, kit::Write write,
                        const std::string& id, json::object& doc) {
    Check(*store, c, project, id, doc, write == kit::Write::kCreate);
  };
  hooks.update = hooks.replace = kit::RecordHooks::Presence::kNone;
  hooks.remove = kit::RecordHooks::Presence::kTable;
  return hooks;
}

}  // namespace

// The pointer is copied into both arguments and not moved, because their order of evaluation is
// unspecified and a move could leave Hooks with a null store.
Settings::Settings(std::shared_ptr<const store::Settings> store) : RecordLogic(store, Hooks(store)) {}

}  // namespace record::archive::logic
