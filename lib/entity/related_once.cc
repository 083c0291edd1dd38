#include "lib/entity/related_once.h"

#include <utility>
#include <vector>

#include "lib/entity/schema.h"

namespace entity {

namespace {

// Whether no field of the kind but its relations reads the related rows: hooks might.
bool HooksFree(const Schema& kind) {
  for (const Field& f : kind.fields()) {
    if (f.rule == FieldRule::kCustom && f.from_hook != nullptr) return false;
  }
  return true;
}

// The relation field that converts the related row into its own document, or null.
const Field* PlainRelation(const Schema& kind, std::string_view relation) {
  const Field* f = kind.FindField(relation);
  if (f == nullptr || f->rule != FieldRule::kRelation || f->no_from || f->schema == nullptr) return nullptr;
  return f;
}

// Puts the related rows taken off a row back when the conversion ends, thrown or not.
struct PutBack {
  Row& row;
  std::map<std::string, std::vector<Row>, std::less<>> related;
  ~PutBack() { row.related = std::move(related); }
};

}  // namespace

boost::json::object RelatedOnce::Document(Row& row) {
  if (!checked_) {
    plain_kind_ = HooksFree(kind_);
    checked_ = true;
  }
  bool plain = plain_kind_;
  for (const auto& [relation, rows] : row.related) {
    if (!plain) break;
    plain = rows.empty() || PlainRelation(kind_, relation) != nullptr;
  }
  if (plain && !row.related.empty()) {
    try {
      PutBack taken{row, std::move(row.related)};
      row.related.clear();
      boost::json::object doc = kind_.FromEntity(row);
      for (const auto& [relation, rows] : taken.related) {
        if (rows.empty()) continue;
        const Row& related = rows.front();
        auto [it, fresh] = done_.try_emplace(Key{relation, related.Text("id")});
        if (fresh) {
          try {
            it->second = PlainRelation(kind_, relation)->schema().FromEntity(related);
          } catch (...) {
            done_.erase(it);
            throw;
          }
        }
        doc[relation] = it->second;
      }
      return doc;
    } catch (const std::exception&) {
    }
  }
  return kind_.FromEntity(row);
}

}  // namespace entity
