// What a restore may write of users: no more than its caller could write through the
// user routes. For every caller but the root user, the root user's row and his role and
// department links stay as they are (a backed-up row meeting his row by id or by a unique
// key counts as his), the built-in application stays, and the administrator flag and the
// maker of an application keep their stored values (a new row: no flag; a new
// application: made by the caller), and no user gets a link to the administrators' role he
// did not hold. The root user keeps his own row too, unless he asks for the backed-up one.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/backup/store.h"

namespace backup::logic {

struct RestoreCaller {
  std::string user_id;
  bool root = false;          // the caller is the root user himself
  bool restore_root = false;  // he asked for his own row as backed up
};

class RowRights {
 public:
  RowRights(const std::string& root_user, RestoreCaller caller);

  // Reads what the table's rows are checked against, inside the restore's transaction and
  // before the part's first write (rule 3 deletes afterwards).
  void Load(store::RestoreWriter& w, const Table& table);
  // The rows of the table that rule 3 may delete ({} for all).
  json::object Deletable(const Table& table) const;
  // The page as the caller may write it: rows of kept users left out, flags set.
  void Apply(const Table& table, std::vector<entity::Row>& rows);
  // After a part's pages: throws (so the transaction writes nothing) when root asked for his
  // backed-up row and rule 3 deleted his row for a backup that holds none.
  void PartWritten(const std::vector<Table>& tables, store::Rule rule) const;

 private:
  // Whether the backed-up row stays out: a kept user's, or a grant the caller may not make.
  bool LeftOut(const Table& table, const entity::Row& row) const;

  RestoreCaller caller_;
  std::string root_user_;
  bool root_backed_up_ = false;                    // the backup's users held root's row
  std::set<std::string> kept_users_;               // whose row and links stay
  std::vector<entity::Row> kept_rows_;             // their stored rows
  std::map<std::string, std::set<std::string>> kept_links_;  // link table -> stored keys of their links
  std::set<std::string> dropped_;                  // backed-up users left out: their links go too
  // The stored flag and maker of every user, by id and by name (before rule 3 deletes them).
  struct Stored {
    entity::Value super, creator;
  };
  std::map<std::string, Stored> by_id_, by_name_;
  // The administrators' roles as the restore leaves them, and who held one before.
  std::set<std::string> super_roles_;
  std::set<std::pair<std::string, std::string>> super_links_;
};

}  // namespace backup::logic
