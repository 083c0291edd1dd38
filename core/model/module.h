// The model domain as a module: the three layout caches and the model store over the
// shared SQL client. It offers the store (`model::store::TableSchema`) to the modules after
// it, which share its caches with the table-data and table-record access.
#pragma once

#include <memory>

#include "core/app/module/module.h"

namespace model {
namespace layout {
struct LayoutCaches;
}
namespace store {
class TableSchema;
}

// Built after the SQL client's module.
std::shared_ptr<app::Module> NewModule(app::Graph& graph);

class Module : public app::Module {
 public:
  explicit Module(std::shared_ptr<db::Client> db);
  const std::shared_ptr<store::TableSchema>& store() const { return store_; }
  // Lets go of the store and the caches, so that nothing reaches the SQL client once it
  // is closed.
  void Close() override;

 private:
  std::shared_ptr<layout::LayoutCaches> caches_;
  std::shared_ptr<store::TableSchema> store_;
};

}  // namespace model
