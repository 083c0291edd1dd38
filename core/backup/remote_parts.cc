/*
 * Backs up and restores records that other platform services keep, reaching them through their
 * remote operations. One class holds the shared work of paging, comparing ids and applying the
 * restore rule, and a small table of functions per record kind supplies the query, create, replace
 * and remove calls. Export reads page by page and hands each page to a writer. Restore first pages
 * through what the project already has, then decides for each document whether to create, replace
 * or skip it.
 */
#include "core/backup/remote_parts.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "core/setting/reads.h"
#include "lib/db/query_option.h"
#include "lib/json/fields.h"
#include "platform/ops/operations.h"

namespace backup {

namespace {

using Ops = platform::ops::Operations;

// The four calls a remote part is made of, over the operations of one service.
struct Calls {
  std::string name;
  std::string service;  // its discovery name, as the dependency document lists it
  // The documents come back through the last argument; the returned number is not used here.
  std::function<int64_t(Ops&, const ctx::Context&, const std::string&, const json::value& query, json::value* docs)>
      query;
  std::function<void(Ops&, const ctx::Context&, const std::string&, const json::array& docs)> create;
  std::function<void(Ops&, const ctx::Context&, const std::string&, const std::string& id, const json::object& doc)>
      replace;
  std::function<void(Ops&, const ctx::Context&, const std::string&, const std::vector<std::string>& ids)> remove;
};

// Serves as query limit, as step of the skip and as end test, so the three must stay equal. A
// service that returned fewer per query would end the paging early.
constexpr int64_t kPage = 1000;

class PlatformPart : public RemotePart {
 public:
  PlatformPart(std::shared_ptr<const Ops> ops, std::shared_ptr<const setting::store::Dependency> dependency, Calls calls)
      : ops_(std::move(ops)), dependency_(std::move(dependency)), calls_(std::move(calls)) {}
  std::string Name() const override { return calls_.name; }
  // Looks for the service's name in the dependency document's "server" list. A missing source,
  // document or list counts as not deployed.
  bool Deployed() const override {
    const auto doc = dependency_ ? dependency_->Get() : nullptr;
    const json::value* servers = doc ? doc->if_contains("server") : nullptr;
    if (!servers || !servers->is_array()) return false;
    for (const auto& server : servers->get_array()) {
      if (server.is_object() && json::TextAt(server.get_object(), "name") == calls_.service) return true;
    }
    return false;
  }

  void Export(const ctx::Context& c, const std::string& project,
              const std::function<void(json::array)>& write) const override {
    // A page below the full size ends the loop. 2500 documents come as 1000, 1000 and 500; 2000
    // need a third query, whose empty page is not written.
    for (int64_t skip = 0;; skip += kPage) {
      json::array page = Page(c, project, skip);
      // Worked out before the write, which moves the page's content away.
      const bool last = static_cast<int64_t>(page.size()) < kPage;
      if (!page.empty()) write(std::move(page));
      if (last) return;
    }
  }

  // Say the project holds a and b, and the package b and c. Rule 2 replaces b and creates c,
  // leaving a alone. Rule 3 removes a and b, then creates b and c. Any other rule creates c and
  // leaves b as it is. Since rule 3 clears the project on each call, docs must be the part's whole
  // content and not one page of it.
  void Restore(const ctx::Context& c, const std::string& project, int rule, const json::array& docs) const override {
    // The operations are shared as const while the calls take a mutable reference, so each restore
    // works on its own copy.
    Ops ops = *ops_;
    std::set<std::string> present;
    for (int64_t skip = 0;; skip += kPage) {
      const json::array page = Page(c, project, skip);
      for (const auto& doc : page) {
        if (doc.is_object()) present.insert(json::TextAt(doc.as_object(), "id"));
      }
      if (static_cast<int64_t>(page.size()) < kPage) break;
    }
    // Removal waits until all ids are collected, because deleting while paging would shift the
    // later pages and skip records.
    if (rule == 3 && !present.empty()) {
      calls_.remove(ops, c, project, std::vector<std::string>(present.begin(), present.end()));
      // Without this the packaged documents with a removed id would still count as present and not
      // be created again.
      present.clear();
    }
    json::array created;
    for (const auto& doc : docs) {
      if (!doc.is_object()) continue;
      const std::string id = json::TextAt(doc.as_object(), "id");
      if (present.count(id) == 0) {
        created.push_back(doc);
      } else if (rule == 2) {
        calls_.replace(ops, c, project, id, doc.as_object());
      }
    }
    // New documents go out in one call after the replacements, and an empty batch is not sent.
    if (!created.empty()) calls_.create(ops, c, project, created);
  }

 private:
  json::array Page(const ctx::Context& c, const std::string& project, int64_t skip) const {
    db::QueryOption q;
    q.limit = kPage;
    q.skip = skip;
    // A fixed order by id keeps successive skips from repeating or missing records while the data
    // stands still.
    q.sort = json::object{{"id", 1}};
    Ops ops = *ops_;
    json::value docs;
    calls_.query(ops, c, project, json::value(q.ToJson()), &docs);
    // An answer that is not an array becomes an empty page, which ends the callers' loops.
    return docs.is_array() ? std::move(docs.as_array()) : json::array{};
  }

  std::shared_ptr<const Ops> ops_;
  std::shared_ptr<const setting::store::Dependency> dependency_;
  Calls calls_;
};

// Builds one filter for a whole list: ids a and b give {"id": {"$in": ["a", "b"]}}.
json::value InIds(const std::vector<std::string>& ids) {
  json::array list;
  for (const auto& id : ids) list.emplace_back(id);
  return json::object{{"id", json::object{{"$in", std::move(list)}}}};
}

}  // namespace

RemoteParts PlatformParts(std::shared_ptr<const Ops> platform,
                          std::shared_ptr<const setting::store::Dependency> dependency) {
  // Without platform operations there are no remote parts, and the parts below may rely on a
  // non-null pointer.
  if (!platform) return {};
  Calls flows{"flow",
              "flow",
              [](Ops& o, const ctx::Context& c, const std::string& p, const json::value& q, json::value* out) {
                return o.QueryFlow(c, p, q, out);
              },
              [](Ops& o, const ctx::Context& c, const std::string& p, const json::array& docs) {
                json::value answer;
                o.BatchCreateFlow(c, p, json::value(docs), &answer);
              },
              [](Ops& o, const ctx::Context& c, const std::string& p, const std::string& id, const json::object& doc) {
                json::value answer;
                o.ReplaceFlow(c, p, id, json::value(doc), &answer);
              },
              [](Ops& o, const ctx::Context& c, const std::string& p, const std::vector<std::string>& ids) {
                // Flows are deleted one call at a time, so an exception midway leaves the earlier
                // ones removed.
                for (const auto& id : ids) {
                  json::value answer;
                  o.DeleteFlow(c, p, id, &answer);
                }
              }};
  // Tasks name the same service as flows, so the two parts are reported as deployed together.
  Calls tasks{"flowTask",
              "flow",
              [](Ops& o, const ctx::Context& c, const std::string& p, const json::value& q, json::value* out) {
                return o.QueryFlowTask(c, p, q, out);
              },
              [](Ops& o, const ctx::Context& c, const std::string& p, const json::array& docs) {
                json::value answer;
                o.BatchCreateFlowTask(c, p, json::value(docs), &answer);
              },
              [](Ops& o, const ctx::Context& c, const std::string& p, const std::string& id, const json::object& doc) {
                json::value answer;
                o.ReplaceFlowTask(c, p, id, json::value(doc), &answer);
              },
              [](Ops& o, const ctx::Context& c, const std::string& p, const std::vector<std::string>& ids) {
                for (const auto& id : ids) {
                  json::value answer;
                  o.DeleteFlowTask(c, p, id, &answer);
                }
              }};
  Calls groups{"dataGroup",
               "data-service",
               [](Ops& o, const ctx::Context& c, const std::string& p, const json::value& q, json::value* out) {
                 return o.QueryDataGroup(c, p, q, out);
               },
               [](Ops& o, const ctx::Context& c, const std::string& p, const json::array& docs) {
                 json::value answer;
                 o.CreateDataGroups(c, p, json::value(docs), &answer);
               },
               [](Ops& o, const ctx::Context& c, const std::string& p, const std::string& id, const json::object& doc) {
                 o.ReplaceDataGroup(c, p, id, json::value(doc));
               },
               [](Ops& o, const ctx::Context& c, const std::string& p, const std::vector<std::string>& ids) {
                 // One call with an id filter removes the whole list, unlike the flow parts.
                 o.DeleteManyDataGroups(c, p, InIds(ids));
               }};
  Calls interfaces{"dataInterface",
                   "data-service",
                   [](Ops& o, const ctx::Context& c, const std::string& p, const json::value& q, json::value* out) {
                     return o.QueryDataInterface(c, p, q, out);
                   },
                   [](Ops& o, const ctx::Context& c, const std::string& p, const json::array& docs) {
                     json::value answer;
                     o.CreateDataInterfaces(c, p, json::value(docs), &answer);
                   },
                   [](Ops& o, const ctx::Context& c, const std::string& p, const std::string& id,
                      const json::object& doc) { o.ReplaceDataInterface(c, p, id, json::value(doc)); },
                   [](Ops& o, const ctx::Context& c, const std::string& p, const std::vector<std::string>& ids) {
                     o.DeleteManyDataInterfaces(c, p, InIds(ids));
                   }};
  RemoteParts out;
  // The list holds pointers because elements of an initializer list are const and could not be
  // moved from. Its order is the order of the returned parts.
  for (auto* calls : {&flows, &tasks, &groups, &interfaces}) {
    out.push_back(std::make_shared<PlatformPart>(platform, dependency, std::move(*calls)));
  }
  return out;
}

}  // namespace backup
