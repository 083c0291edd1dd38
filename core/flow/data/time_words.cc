// The time words of record filters of flows, resolved at the moment a record event is
// tested. The words are those of the record queries (lib/util/time_words); a flow compares
// the rewritten filter as texts, so a form not understood becomes empty texts, and a
// failed count is logged with the flow's id.
#include <string>
#include <string_view>

#include "core/flow/data/columns.h"
#include "lib/log/logger.h"
#include "lib/util/time_words.h"

namespace flow::logic {

namespace {

bool IsTimeField(std::string_view key, const Columns& columns) {
  if (const auto it = columns.find(std::string(key)); it != columns.end()) return !it->second.format.empty();
  return key == "createTime" || key == "modifyTime" || key == "createTime_default";
}

}  // namespace

void FormatTableDataFilterInMap(const ctx::Context& c, json::object& filter, const Columns& columns,
                                const std::string& flow_id, const util::timex::Clock& clock) {
  const logger::Logger log = logger::WithContext(c);
  const auto now = util::timex::Time::Now(clock, util::timex::Zone::Local());
  util::timeword::ForEachTimeText(
      filter, [&](std::string_view key) { return IsTimeField(key, columns); },
      [&](json::value& v) {
        try {
          if (auto r = util::timeword::ResolveTimeWord(now, v.get_string(), util::timeword::Unread::kEmptyText)) {
            v = std::move(*r);
          }
        } catch (const util::timeword::BadCount& e) {
          log.Errorf("流程 %s 时间 %s 周期转数字失败,%v", flow_id, e.text, e.error);
        }
      });
}

}  // namespace flow::logic
