// The logic kit of the small record-keeping domains: the six plain operations (create, update,
// replace, get, list, delete) of one record kind over its store kit, with the kind's own checks as
// hooks. What every such kind does is done here: a creation fills the id the document lacks, a
// change writes the id of its route, a change or delete of an id no record has is
// errors::codes::kNotFound (where the kind asks), a read of an unknown id answers {}. A domain's
// logic derives from it and sets the hooks; kit::RecordGroup serves it, and a domain whose face
// is these six operations names it there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/kit/record_store.h"

namespace kit {

enum class Write { kCreate, kUpdate, kReplace };

struct RecordHooks {
  using WriteHook = std::function<void(const ctx::Context&, const std::string& project, Write,
                                       const std::string& id, json::object& doc)>;
  // The kind's refusals of a write (names, ids, values), before the record is looked up.
  WriteHook check;
  // The values the kind sets on a write (drawn credentials), after the look-up.
  WriteHook fill;
  // The list option as the store reads it (relation keys, time texts, a seeding first).
  std::function<void(const ctx::Context&, const std::string& project, db::QueryOption&)> prepare_query;
  // What each change and a delete read of the record they name first.
  enum class Presence {
    kRecord,  // an id no record has is errors::codes::kNotFound
    kTable,   // only a project without the table is errors::codes::kNotFound; an unknown id writes what the store does
    kNone,    // nothing: the store's own answer
  };
  Presence update = Presence::kRecord;
  Presence replace = Presence::kRecord;
  Presence remove = Presence::kRecord;
};

class RecordLogic {
 public:
  RecordLogic(std::shared_ptr<const RecordTable> store, RecordHooks hooks);
  virtual ~RecordLogic() = default;

  // Fills the document's id when it has none.
  virtual void Create(const ctx::Context& c, const std::string& project, json::object& doc) const;
  // Codes: errors::codes::kNotFound (an id no record has, or a project without the table, as
  // the hooks' presence asks), then those of the kind's check. Replace and Delete answer alike.
  virtual void Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      json::object doc) const;
  virtual void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       json::object doc) const;
  // {} for an id no record has.
  virtual json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const;
  virtual RecordPage Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  virtual void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const;

 private:
  void Change(const ctx::Context& c, const std::string& project, Write write, const std::string& id,
              json::object& doc, RecordHooks::Presence presence) const;
  void Require(const ctx::Context& c, const std::string& project, const std::string& id,
               RecordHooks::Presence presence) const;

  std::shared_ptr<const RecordTable> store_;
  RecordHooks hooks_;
};

}  // namespace kit
