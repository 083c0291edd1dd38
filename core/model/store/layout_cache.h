// The per-project caches of run-time layouts, one per kind of table: model rows of
// `table`, record tables, per-asset rows. Every map has its own lock, taken for one access
// at a time and never together with another; layouts are built outside the locks, so two
// threads that miss the same entry both build it and the later store wins. A stored
// layout is immutable and shared; entries are replaced, never removed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/model/store/layout.h"

namespace model::layout {

// The layouts of one project, by model id.
class TableDynamicStruct {
 public:
  // Null when the model has no entry.
  Layout Get(std::string_view id) const;
  void Set(const std::string& id, Layout layout);
  void Del(std::string_view id);
  void Clear();

 private:
  mutable std::mutex mu_;
  std::map<std::string, Layout, std::less<>> layouts_;
};

// The layouts of every project; a project's entry is made on first use and stays.
class ProjectLayoutCache {
 public:
  std::shared_ptr<TableDynamicStruct> Get(std::string_view project);

  // The cached layout of the model, or one built by `build` and stored. A build that
  // throws stores nothing.
  Layout GetOrBuild(std::string_view project, const std::string& id,
                    const std::function<entity::TableDesc()>& build, bool* hit = nullptr);
  // Builds and stores, replacing any entry.
  Layout Replace(std::string_view project, const std::string& id, const std::function<entity::TableDesc()>& build);
  // Forgets every layout of every project.
  void Clear();

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<TableDynamicStruct>, std::less<>> projects_;
};

using ProjectTableDynamicStruct = ProjectLayoutCache;        // model rows of `table`
using ProjectTableDataDynamicStruct = ProjectLayoutCache;    // record tables
using ProjectTableRecordDynamicStruct = ProjectLayoutCache;  // per-asset rows

// The three caches, made once at start-up and shared by the store and the record access.
struct LayoutCaches {
  ProjectTableDynamicStruct table;
  ProjectTableDataDynamicStruct table_data;
  ProjectTableRecordDynamicStruct table_record;
};

}  // namespace model::layout
