// The administrator check over a client (role/reads.h), as the role store answers it.
#include <utility>

#include "core/role/reads.h"

namespace role::store {
namespace {

class ClientAdministrators final : public Administrators {
 public:
  explicit ClientAdministrators(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  bool IsAdmin(const ctx::Context& c, std::string_view project, std::string_view user_id) const override {
    return AdminRoleCheck(c, *db_, std::string(project), std::string(user_id));
  }

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::shared_ptr<const Administrators> NewAdministrators(std::shared_ptr<db::Client> db) {
  return std::make_shared<const ClientAdministrators>(std::move(db));
}

}  // namespace role::store
