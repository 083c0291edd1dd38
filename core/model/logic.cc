/*
 * Forwards each model operation to one of six specialised pieces, which are built together in the
 * constructor and live as long as the logic object. Reads, ordinary writes, removal and the
 * acquisition's writes are reached through forwarding methods, while devices and relations are
 * handed out by reference. Documents and query options taken by value are moved on, so a call adds
 * no copy of them.
 */
#include "core/model/logic_impl.h"

#include <utility>

#include "core/model/acquisition/acquisition_writes.h"
#include "core/model/devices/devices.h"
#include "core/model/logic_pending.h"
#include "core/model/read/model_reads.h"
#include "core/model/read/relations.h"
#include "core/model/remove/removal.h"
#include "core/model/write/writes.h"
#include "lib/errors/response_error.h"

namespace model::logic {

struct TableSchema::Pieces {
  // The face is still under construction here and its pieces_ is not yet set, so the constructor
  // of Devices must not call back through it.
  Pieces(const TableSchema& face, const Settings& settings, const Deps& deps)
      : reads(settings, deps),
        relations(deps),
        devices(face),
        writes(settings, deps, reads),
        removal(settings, deps, writes),
        acquisition(settings, deps) {}

  // Members are built in the order declared here, whatever the initializer list says: reads must
  // stay above writes, which takes it, and writes above removal.
  ModelReads reads;
  Relations relations;
  Devices devices;
  Writes writes;
  Removal removal;
  AcquisitionWrites acquisition;
};

// Pieces is built from the members, since the parameters are already moved from; settings_ and
// deps_ must therefore be declared before pieces_ in the class.
TableSchema::TableSchema(Settings settings, Deps deps)
    : settings_(std::move(settings)),
      deps_(std::move(deps)),
      pieces_(std::make_unique<Pieces>(*this, settings_, deps_)) {}

// Defined here because destroying the unique_ptr needs the complete type of Pieces, which only
// this file has.
TableSchema::~TableSchema() = default;

Page TableSchema::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        db::QueryOption query) const {
  return pieces_->reads.Query(c, project, user_id, std::move(query));
}

json::object TableSchema::Get(const ctx::Context& c, const std::string& project, const std::string& id,
                              const std::string& user_id) const {
  return pieces_->reads.Get(c, project, id, user_id);
}

// The query is passed by non-const reference, so the reads piece can alter the caller's option in
// place.
bool TableSchema::filterPermission(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                   db::QueryOption& query) const {
  return pieces_->reads.filterPermission(c, project, user_id, query);
}

json::object TableSchema::Create(const ctx::Context& c, const std::string& project, const Caller& caller,
                                 json::object doc) {
  return pieces_->writes.Create(c, project, caller, std::move(doc));
}

void TableSchema::Update(const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& id, json::object doc) {
  pieces_->writes.Update(c, project, caller, id, std::move(doc));
}

void TableSchema::Replace(const ctx::Context& c, const std::string& project, const Caller& caller,
                          const std::string& id, json::object doc) {
  pieces_->writes.Replace(c, project, caller, id, std::move(doc));
}

void TableSchema::CheckWriter(const ctx::Context& c, const std::string& project, const Caller& caller,
                              const std::string& id) const {
  pieces_->writes.CheckWriter(c, project, caller, id);
}

// Takes no caller, so whoever calls it has to settle the right to write beforehand, as the HTTP
// handler does with CheckWriter.
void TableSchema::Change(const ctx::Context& c, const std::string& project, const std::string& id,
                         const json::object& doc) {
  pieces_->removal.Change(c, project, id, doc);
}

void TableSchema::Delete(const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& id) {
  pieces_->removal.Delete(c, project, caller, id);
}

// Goes to a piece built without reads, writes or removal, so the acquisition's path does not run
// through the ordinary Create.
void TableSchema::AcquisitionCreate(const ctx::Context& c, const std::string& project, json::object doc) {
  pieces_->acquisition.AcquisitionCreate(c, project, std::move(doc));
}

void TableSchema::AcquisitionDelete(const ctx::Context& c, const std::string& project, const std::string& id) {
  pieces_->acquisition.AcquisitionDelete(c, project, id);
}

// The references point into pieces_, so they must not outlive this object.
const Devices& TableSchema::devices() const { return pieces_->devices; }
const Relations& TableSchema::relations() const { return pieces_->relations; }

// Never returns normally: it always throws a 501 response error, with the operation's name put in
// place of %s in the message.
void NotYet(const char* operation) { throw errors::NewResponse(501, 501, nullptr, "模型操作%s尚未实现", operation); }

}  // namespace model::logic
