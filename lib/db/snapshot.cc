#include "lib/db/snapshot.h"

#include "lib/db/client_impl.h"

namespace db {

void ReadSnapshot(Client& db, const std::function<void(SimpleClient&)>& fc) {
  dynamic_cast<detail::ClientImpl&>(db).ReadSnapshot(fc);
}

std::vector<std::string> TableNames(Client& db, std::string_view db_name) {
  return dynamic_cast<detail::ClientImpl&>(db).TableNames(db_name);
}

}  // namespace db
