/*
 * Carries out point writes that arrive as groups of rows, each row flattened into its group's
 * value list as a record id followed by one value per column. Write names the record of each
 * complete row, has the store write all groups in one call, takes a turn for each row not refused,
 * drops the cached copies and then hands the turns back. The two factories differ in whose turns
 * they use: the caller's, or a fresh set.
 */
#include "core/record/write/points.h"

#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/record/write/commit/record_turns.h"
#include "core/record/write/store/store_points.h"
#include "lib/cache/record_cache.h"
#include "lib/db/client.h"
#include "lib/log/logger.h"

namespace record::write {
namespace {

class TurnedPointWrites final : public face::PointWrites {
 public:
  TurnedPointWrites(std::shared_ptr<db::Client> db, std::shared_ptr<logic::RecordTurns> turns,
                    std::shared_ptr<cache::RecordCache> cached)
      : db_(std::move(db)), turns_(std::move(turns)), cached_(std::move(cached)) {}

  face::PointOutcome Write(const std::string& project, const std::vector<face::PointRows>& groups) override {
    // Each record as the record writes name its turns: project, model and id.
    std::vector<std::string> records;
    std::vector<size_t> first;  // the place of each group's first record
    for (const auto& g : groups) {
      first.push_back(records.size());
      const size_t width = g.columns.size() + 1;
      // A trailing part shorter than a row is left out: with two columns the width is 3, so seven
      // values give rows at 0 and 3 and the last value is ignored.
      for (size_t at = 0; at + width <= g.values.size(); at += width) {
        std::string& key = records.emplace_back(project);
        // The zero bytes keep the parts apart, so project "a" with table "bc" does not share a key
        // with project "ab" and table "c".
        key.append(1, '\0').append(g.table).append(1, '\0').append(IdText(g.values[at]));
      }
    }
    std::vector<uint64_t> taken(records.size(), 0);
    const auto take = [&](const face::PointOutcome& o) {
      std::vector<char> refused(records.size(), 0);
      for (const auto& r : o.refused) refused[first[r.group] + r.row] = 1;
      for (size_t i = 0; i < records.size(); ++i) {
        if (taken[i] != 0) turns_->Hand(records[i], std::exchange(taken[i], 0), {});  // a transaction run again
        if (!refused[i]) taken[i] = turns_->Take(records[i]);
      }
    };
    face::PointOutcome out;
    if (db_->in_process()) {
      out = store::WritePoints(*db_, project, groups, take);
    } else {
      // The hold lasts to the end of this block, so the turns are taken while it is still in
      // force.
      const auto held = turns_->HoldAll(records);
      out = store::WritePoints(*db_, project, groups);
      if (!out.failed) take(out);
    }
    if (!out.failed) Forget(project, groups, out);
    // Runs after a failure too, since the callback may already have taken turns, and one left open
    // would keep later writers of that record waiting.
    for (size_t i = 0; i < records.size(); ++i) {
      if (taken[i] != 0) turns_->Hand(records[i], taken[i], {});
    }
    return out;
  }

 private:
  static std::string IdText(const entity::Value& v) {
    const std::string* text = std::get_if<std::string>(&v);
    return text ? *text : std::string();
  }

  // The written records' cached copies, one drop per model.
  void Forget(const std::string& project, const std::vector<face::PointRows>& groups,
              const face::PointOutcome& out) const {
    if (!cached_) return;
    std::map<std::pair<size_t, size_t>, bool> refused;
    for (const auto& r : out.refused) refused[{r.group, r.row}] = true;
    std::map<std::string, std::vector<std::string>> written;  // model -> ids
    for (size_t gi = 0; gi < groups.size(); ++gi) {
      const auto& g = groups[gi];
      auto& ids = written[g.table];
      const size_t width = g.columns.size() + 1;
      for (size_t r = 0; r * width + width <= g.values.size(); ++r) {
        if (!refused.empty() && refused.contains({gi, r})) continue;
        ids.push_back(IdText(g.values[r * width]));
      }
    }
    for (auto& [table, ids] : written) {
      try {
        cached_->TriggerDeleteMany(ctx::Context(), project, table, ids);
      } catch (const std::exception& e) {
        // The rows are already written, so a failed drop is logged and the next model still gets
        // its own.
        logger::Warnf("删除记录缓存失败: %s", e.what());
      }
    }
  }

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<logic::RecordTurns> turns_;
  std::shared_ptr<cache::RecordCache> cached_;
};

}  // namespace

std::shared_ptr<face::PointWrites> NewTurnedPointWrites(std::shared_ptr<db::Client> db,
                                                        std::shared_ptr<logic::RecordTurns> turns,
                                                        std::shared_ptr<cache::RecordCache> cached) {
  return std::make_shared<TurnedPointWrites>(std::move(db), std::move(turns), std::move(cached));
}

}  // namespace record::write

namespace record::face {

std::shared_ptr<PointWrites> NewPointWrites(std::shared_ptr<db::Client> db, std::shared_ptr<cache::RecordCache> cached) {
  // These turns belong to the returned object alone, so they do not order its writes against those
  // of a Writes object.
  return write::NewTurnedPointWrites(std::move(db), std::make_shared<write::logic::RecordTurns>(), std::move(cached));
}

}  // namespace record::face
