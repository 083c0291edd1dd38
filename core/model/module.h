// The model domain as two modules of the start order.
//
// The store module ("模型存储"): the three layout caches and the model store over the
// shared SQL client. It offers the store (`model::store::TableSchema`, also as the model
// reads `model::store::Reads`) to the modules after it, which share its caches with the
// table-data and table-record access.
//
// The model module ("模型"), after users and the permissions: the model logic over the
// store with its collaborators from the graph, offered as `model::logic::TableSchema`, its
// HTTP routes and its gRPC provider.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/model/handler.h"
#include "core/router/grpc_methods.h"

namespace model {
namespace changes {
class Listener;
}
namespace layout {
struct LayoutCaches;
}
namespace store {
class TableSchema;
}
namespace provider {
class TableSchemaProvider;
}

// Built after the SQL client's module.
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

class Module : public frame::Module {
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

const frame::RouteTable<handler::TableSchema>& Routes();
// Its operations of core.TableSchemaService, with who may call each.
const router::GrpcMethods& Methods();

// Built after the model store, roles, users and the permissions; takes the model cache
// when the caches module runs before it.
std::shared_ptr<frame::Module> NewLogicModule(frame::Graph& graph);

class LogicModule : public frame::Module {
 public:
  LogicModule(std::shared_ptr<handler::TableSchema> handler, std::shared_ptr<provider::TableSchemaProvider> provider)
      : handler_(std::move(handler)), provider_(std::move(provider)) {}
  void AddRoutes(http::RouterGroup& core) override;
  void AddProviders(router::GrpcRouter& services) override;
  // Keeps this instance's layouts in step with model changes made through any instance.
  void ListenForModelChanges(std::shared_ptr<changes::Listener> listener) { model_changes_ = std::move(listener); }
  void Close() override;

 private:
  std::shared_ptr<handler::TableSchema> handler_;
  std::shared_ptr<provider::TableSchemaProvider> provider_;
  std::shared_ptr<changes::Listener> model_changes_;
};

}  // namespace model
