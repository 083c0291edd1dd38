/*
 * Assembles the record reads and puts them into the service graph. NewModule takes the store
 * already in the graph or builds one with NewStore, fills the dependencies of the read logic from
 * it and from the graph, and offers the result under the logic::Records interface. Platform
 * operations are wrapped so that they own their client, and the model documents for data points
 * and commands come through an adapter over the same model store that the record store uses.
 */
#include "core/record/query/module.h"

#include "core/model/reads.h"
#include "core/permission/reads.h"
#include "core/kit/model_doc.h"
#include "core/record/query/logic_impl.h"
#include "core/record/reads.h"
#include "lib/cache/caches.h"
#include "platform/client/client.h"
#include "platform/ops/operations.h"

namespace record::query {

namespace {

// The platform operations over the platform client, which they keep alive.
std::shared_ptr<platform::ops::Operations> OperationsOf(std::shared_ptr<platform::client::Client> client) {
  // Without a client there are no operations; the data service reads test for this null and treat
  // it as a failed call.
  if (!client) return nullptr;
  struct Held {
    std::shared_ptr<platform::client::Client> client;
    platform::ops::Operations ops;
  };
  // The client is copied into Held and not moved, because its services are needed in the same
  // expression. Members are destroyed in reverse order, so the operations go before the client
  // they were built from.
  auto held = std::make_shared<Held>(Held{client, platform::ops::Operations(client->services())});
  // The aliasing constructor returns a pointer to ops that shares ownership of the whole Held, so
  // the client lives as long as any copy of this pointer.
  return std::shared_ptr<platform::ops::Operations>(held, &held->ops);
}

// The models of the data points and commands, over the model store as the root user.
class ModelTagSources : public logic::TagSources {
 public:
  explicit ModelTagSources(std::shared_ptr<const model::store::Reads> models) : models_(std::move(models)) {}

  // An unknown id gives an empty object, not an error.
  json::object Model(const ctx::Context& c, const std::string& project, const std::string& model_id) const override {
    db::QueryOption q;
    q.filter = json::object{{"id", model_id}};
    auto docs = Read(c, project, std::move(q));
    return docs.empty() ? json::object() : std::move(docs.front());
  }
  std::vector<json::object> ChildModels(const ctx::Context& c, const std::string& project,
                                        const std::string& model_id) const override {
    db::QueryOption q;
    // The model itself is left out by the filter, so a relation from a model to itself does not
    // make it its own child.
    q.filter = json::object{{"id", json::object{{"$ne", model_id}}}};
    std::vector<json::object> out;
    for (auto& doc : Read(c, project, std::move(q))) {
      if (!kit::model_doc::HasFeature(doc, "device")) continue;
      const json::object* props = kit::model_doc::Properties(doc);
      // One matching field is enough, and a model with several is still added once. A device model
      // with the field {"type":"object","relate":{"id":"pump"}} is a child of pump; the same
      // relation under a type other than object or array does not count.
      bool child = false;
      for (const auto& [_, def] : props ? *props : json::object()) {
        if (!def.is_object()) continue;
        const std::string type = kit::model_doc::TextIn(def.get_object(), "type");
        const json::value* relate = def.get_object().if_contains("relate");
        child = child || ((type == "object" || type == "array") && relate && relate->is_object() &&
                          kit::model_doc::TextIn(relate->get_object(), "id") == model_id);
      }
      if (child) out.push_back(std::move(doc));
    }
    return out;
  }

 private:
  std::vector<json::object> Read(const ctx::Context& c, const std::string& project, db::QueryOption q) const {
    // Replaces whatever projection the option had, so both lookups get the same keys.
    q.project = json::object{{"schema", 1}, {"function", 1}, {"device", 1}, {"computed", 1}};
    std::vector<json::object> docs;
    models_->QueryDynamic(c, project, q, json::object{{"function", json::array{"device", "computed"}}}, &docs);
    // The rows are decoded before they are returned, since ChildModels looks for features and
    // properties in the decoded documents.
    for (auto& doc : docs) kit::model_doc::DecodeModelRow(doc);
    return docs;
  }

  std::shared_ptr<const model::store::Reads> models_;
};

}  // namespace

std::shared_ptr<store::TableData> NewStore(frame::Graph& graph) {
  store::Deps s;
  s.db = graph.db;
  s.layouts = graph.Use<model::store::RecordLayouts>();
  s.models = graph.Use<model::store::Reads>();
  // The record reads share the layouts, so s.layouts has to be set before this line.
  s.reads = std::make_shared<record::store::Reads>(graph.db, s.layouts);
  s.dependency = graph.Find<setting::store::Dependency>();
  s.platform = OperationsOf(graph.Find<platform::client::Client>());
  s.redis = graph.redis;
  return std::make_shared<store::TableData>(std::move(s));
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Deps d;
  d.store = graph.Find<store::TableData>();
  // A store already in the graph is reused; a new one is built only when there is none. This has
  // to be settled before the next line, which takes the model reads from the store's own
  // dependencies.
  if (!d.store) d.store = NewStore(graph);
  d.tag_sources = std::make_shared<ModelTagSources>(d.store->deps().models);
  d.permissions = graph.Use<permission::logic::TableData>();
  d.assets = graph.Use<permission::store::Reads>();
  d.caches = graph.Find<cache::Caches>();
  d.root_user = graph.root_user();
  auto records = std::make_shared<logic::TableData>(std::move(d));
  // Registered by interface type, so users of the graph ask for logic::Records and do not depend
  // on the implementing class. The module returned below is a plain one; the offer is what this
  // function achieves.
  graph.Offer<logic::Records>(records);
  return std::make_shared<frame::Module>();
}

}  // namespace record::query
