// What start-up holds unique in the stored models: the unique indexes of their record
// tables' unique fields, and the model ids whose Redis keys meet.
#pragma once

namespace db {
class Client;
}

namespace model::store {

class Layouts;

class UniqueFields {
 public:
  UniqueFields(db::Client& db, const Layouts& layouts);

  // The unique index of every unique field in each project's record tables, where the
  // stored rows allow it (the migration logs the table, field and count of repeated
  // values where they do not, and the field keeps its read-before check).
  void AddUniqueFieldIndexes() const;
  // Logs the models of every project whose Redis keys meet another's (naming::MeetingModelIds).
  void WarnMeetingIds() const;

 private:
  db::Client& db_;
  const Layouts& layouts_;
};

}  // namespace model::store
