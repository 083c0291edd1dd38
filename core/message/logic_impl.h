// The message logic behind the domain's face: the caller restriction, the status filters,
// the writes of the message row and the per-user states (read, deleted, removed).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/message/logic.h"
#include "core/message/store.h"

namespace message::logic {

// Whether the user is an administrator of the project (the root user aside). Read
// failures throw.
using AdminCheck = std::function<bool(const ctx::Context&, const std::string& project, const std::string& user_id)>;

class Message : public Messages {
 public:
  // `root_user`: the configured root user name; an empty id is never the root user.
  Message(std::shared_ptr<store::Message> store, std::string root_user, AdminCheck is_admin);

  void Create(const ctx::Context& c, const std::string& project, json::object& doc) const override;
  Page Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
             db::QueryOption option) const override;

  // Changes the keys given and not empty; an unknown id changes nothing.
  void Update(const ctx::Context& c, const std::string& project, const std::string& id, json::object doc) const;
  // Writes the whole row, keeping the stored creation time; an unknown id is ErrNotFound.
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id, json::object doc) const;
  // The message with the user's flags; {} when it is not stored or not the user's.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const std::string& id) const;
  // Marks the listed page read for the user; the documents carry no flags.
  Page ReadQuery(const ctx::Context& c, const std::string& project, const std::string& user_id,
                 db::QueryOption option) const;

  // The user's own status row: the first delete marks it, the second removes it. An
  // unknown id is ErrNotFound.
  void Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
              const std::string& id) const;
  void Restore(const ctx::Context& c, const std::string& project, const std::string& user_id,
               const std::string& id) const;
  void Read(const ctx::Context& c, const std::string& project, const std::string& user_id,
            const std::string& id) const;
  void ReadBatch(const ctx::Context& c, const std::string& project, const std::string& user_id,
                 const std::vector<std::string>& ids) const;

 private:
  bool Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // The caller's restriction: his own status rows unless he is the root user or an
  // administrator, and the status filters of the option (taken out of its filter, whose
  // time texts are read). False when nothing can match.
  bool Narrow(const ctx::Context& c, const std::string& project, const std::string& user_id,
              db::QueryOption& option, store::Restriction& restriction) const;

  std::shared_ptr<store::Message> store_;
  std::string root_user_;
  AdminCheck is_admin_;
};

}  // namespace message::logic
