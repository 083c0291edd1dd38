/*
 * Classifies a failure through CheckErr, brings the store up to the given kinds and tries again;
 * each retry stands outside the try block that caught the first failure, so a second failure goes
 * to the caller.
 */
#include "lib/db/write_repair.h"

#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/entity/schema.h"
#include "lib/errors/errors.h"

namespace db {

void MigrateKinds(Client& db, const ctx::Context& c, std::string_view project,
                  const std::vector<const entity::Schema*>& kinds) {
  for (const entity::Schema* kind : kinds) {
    try {
      db.UpdateTable(c, project, kind->TableName(), kind->Table());
    } catch (...) {
      // PostgreSQL reports a missing schema under a write as a missing table; the
      // migration then meets the missing schema itself.
      if (!errors::Is(db.CheckErr(project, std::current_exception()), ErrDBNotExist)) throw;
      db.CreateDB(project);
      db.UpdateTable(c, project, kind->TableName(), kind->Table());
    }
  }
}

void WriteRepairingOnce(Client& db, const ctx::Context& c, std::string_view project,
                        const std::vector<const entity::Schema*>& kinds, RepairColumns columns,
                        const std::function<void()>& write) {
  try {
    write();
    return;
  } catch (...) {
    const std::exception_ptr err = db.CheckErr(project, std::current_exception());
    const bool missing_db = errors::Is(err, ErrDBNotExist);
    const bool repairable = missing_db || errors::Is(err, ErrTableNotExist) ||
                            (columns == RepairColumns::kYes && errors::Is(err, ErrUnknownColumn));
    // Rethrows what `write` threw, not the classified `err`, so a caller can still catch the
    // original type.
    if (!repairable) throw;
    if (missing_db) db.CreateDB(project);
    MigrateKinds(db, c, project, kinds);
  }
  // The second run starts from the beginning, and nothing here undoes what the first did before it
  // threw, so `write` must bear being repeated.
  write();
}

}  // namespace db
