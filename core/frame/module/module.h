// The object graph as an ordered list of modules.
//
// A module is one entry of the start order: the shared clients (Redis, the SQL client, the
// message queue, ...) and every domain (`core/<domain>/module.h`). It is built from the
// settings, the shared clients built before it and the interfaces that modules before it
// offer; it adds its routes to the HTTP route table, its providers to the gRPC services, and
// closes what it opened.
//
// Start-up (BuildModules) builds the modules in start order, then registers their routes
// and providers in the same order; at shutdown, or when a later module fails to build, the modules
// already built are closed newest first. Adding a module: write `core/<domain>/module.{h,cc}`
// with a `NewModule(frame::Graph&)`, link `core_frame_module`, and add one line to StartOrder()
// (core/app/modules.cc).
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/frame/module/sections.h"
#include "core/frame/module/type_key.h"
#include "lib/app/cleanup.h"

namespace auth {
class JWTAuth;
}
namespace background {
class Executor;
}
namespace cron {
class Scheduler;
}
namespace db {
class Client;
}
namespace entity {
class CredentialKey;
}
namespace etcd {
class Client;
}
namespace http {
class RouterGroup;
}
namespace mq {
class MQ;
}
namespace redisdb {
class Client;
}
namespace router {
class GrpcRouter;
class Router;
}
namespace script {
class Engine;
}
namespace tsdb {
class TSDB;
}

namespace frame {

// What modules are built from. The shared clients are set by their own modules at the
// head of the start order and stay null before; a domain offers its logic interface
// (`<domain>::logic::X`) for the domains after it.
class Graph {
 public:
  // Over the keys of a settings record (a struct with a Fields list: the service's, or a
  // test's own), indexed by Sections::Of.
  template <class Record>
  explicit Graph(std::shared_ptr<Record> record) : settings_(Sections::Of(std::move(record))) {}
  // A graph without settings (null): every Section() throws.
  explicit Graph(std::shared_ptr<const Sections> settings) : settings_(std::move(settings)) {}

  // The settings key at `path` ("Crypto", "App.Flow.WriteTimeout") as the type its section
  // declares (sections.h); a module keeps what it reads after start-up by value.
  template <class T>
  const T& Section(std::string_view path) const {
    if (!settings_) throw std::logic_error("no settings: " + std::string(path));
    return settings_->Get<T>(path);
  }
  // App.Root.UserName, the root account every domain tells apart.
  const std::string& root_user() const { return Section<std::string>("App.Root.UserName"); }

  // The key of the credentials inside stored records, for the conversions of the kinds
  // that hold them.
  std::shared_ptr<const entity::CredentialKey> credential_key;

  // The HTTP route table, handed to the server frame.
  std::shared_ptr<router::Router> router;
  // The gRPC services with their providers, handed to the server frame.
  std::shared_ptr<router::GrpcRouter> grpc_router;
  std::shared_ptr<redisdb::Client> redis;
  // The start-up token authority, held by the token checks and the token logic.
  std::shared_ptr<auth::JWTAuth> token_authority;
  // The etcd client: the registry, the platform client's discovery; closed after them.
  std::shared_ptr<etcd::Client> etcd;
  std::shared_ptr<db::Client> db;
  // The process's job scheduler, running from its module until its Close.
  std::shared_ptr<cron::Scheduler> scheduler;
  std::shared_ptr<mq::MQ> mq;
  // The time-series store's client, built at start-up on the TSDB section.
  std::shared_ptr<tsdb::TSDB> tsdb;
  // The user-script engine shared by every caller that runs scripts.
  std::shared_ptr<script::Engine> scripts;
  // The one bounded executor of work after an answer (a committed write's retried
  // follow-up steps); it drains at stop before the clients above close.
  std::shared_ptr<background::Executor> background;

  // Makes `object` the one T of the service (a const T is found as T). T may be a class
  // declared only: a module that passes an object on needs no more than its declaration.
  // A T that a module built before looked for and went without is refused
  // (std::logic_error naming both modules): that module would never see it.
  template <class T>
  void Offer(std::shared_ptr<T> object) {
    if (auto missed = missed_.find(TypeKeyOf<T>()); missed != missed_.end()) {
      throw std::logic_error("模块 " + building_ + " 提供 " + std::string(TypeNameOf<T>()) + " 时, 模块 " +
                             missed->second + " 已在它之前取用而未得到: 启动顺序有误");
    }
    offered_[TypeKeyOf<T>()] = std::const_pointer_cast<std::remove_const_t<T>>(std::move(object));
  }
  // The one T that several modules add to (each its own entries, in start order): made
  // empty by the first module that asks, found by those after with Gather, Find or Use.
  template <class T>
  std::shared_ptr<T> Gather() {
    auto it = offered_.find(TypeKeyOf<T>());
    if (it == offered_.end()) {
      auto made = std::make_shared<T>();
      Offer<T>(made);
      return made;
    }
    return std::static_pointer_cast<T>(it->second);
  }
  // The T a module before offered; throws std::logic_error when none did (the start
  // order puts a user before what it uses).
  template <class T>
  std::shared_ptr<T> Use() const {
    auto it = offered_.find(TypeKeyOf<T>());
    if (it == offered_.end()) throw std::logic_error("no module offers " + std::string(TypeNameOf<T>()));
    return std::static_pointer_cast<T>(it->second);
  }
  // The T a module before offered, or null for a subsystem the start order may lack.
  template <class T>
  std::shared_ptr<T> Find() const {
    auto it = offered_.find(TypeKeyOf<T>());
    if (it == offered_.end()) {
      if (!building_.empty()) missed_.emplace(TypeKeyOf<T>(), building_);
      return nullptr;
    }
    return std::static_pointer_cast<T>(it->second);
  }

  // Whether a module before offered a T, without noting a miss: for a default that an
  // earlier offer (a test's own) replaces.
  template <class T>
  bool Has() const {
    return offered_.count(TypeKeyOf<T>()) > 0;
  }

  // The module being built (BuildModules), whose Finds that come back empty are noted.
  void Building(std::string module) { building_ = std::move(module); }

 private:
  std::shared_ptr<const Sections> settings_;
  std::unordered_map<TypeKey, std::shared_ptr<void>> offered_;
  std::string building_;
  mutable std::unordered_map<TypeKey, std::string> missed_;  // what a module went without, by its name
};

class Module {
 public:
  virtual ~Module() = default;
  // Routes anyone may call, registered on the "/core" group before the request check
  // (static files).
  virtual void AddPublicRoutes(http::RouterGroup& /*core*/) {}
  // The module's routes on the "/core" group, behind the request check.
  virtual void AddRoutes(http::RouterGroup& /*core*/) {}
  // Serves the module's gRPC operations (GrpcRouter::Serve, from its method table).
  virtual void AddProviders(router::GrpcRouter& /*services*/) {}
  // Closes what the module opened (connections, threads). Runs once, newest module first.
  virtual void Close() {}
};

// Where a module stands in the start order: the frame and the shared clients first, then
// every domain's store module, then every logic module. A store module takes only clients;
// a logic module takes stores and the logic modules before it, so nothing it needs is
// bound into it later.
enum class Tier { kFrame, kStore, kLogic };

// One entry of the start order. `build` throws to fail start-up; its error is the one
// start-up reports.
struct ModuleEntry {
  std::string name;  // in the clean-up's log lines ("关闭Redis客户端失败")
  std::function<std::shared_ptr<Module>(Graph&)> build;
  Tier tier = Tier::kFrame;
};

// Builds the modules of `order` into `graph`, adding each one's Close to `cleanup` as it
// is built. When a build throws, the exception leaves unchanged and `cleanup` holds the
// Close of the modules built before it (the caller runs it, newest first).
std::vector<std::shared_ptr<Module>> BuildModules(const std::vector<ModuleEntry>& order, Graph& graph,
                                                  app::CleanupChain& cleanup);

}  // namespace frame
