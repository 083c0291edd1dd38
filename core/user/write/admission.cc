// Who may register which project, decided before anything of the project is made: a
// refused registration leaves no database, file, table, key or log behind.
//
// "default" stays open to its first registration (every install begins with it). Any
// other project is a new tenant of the deployment: only the root user of "default" or an
// application acting for the service registers it, unless registration is open. The token
// is checked against "default", since the new project has no users yet.
#include "core/user/write/admission.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/user/read/rights.h"
#include "core/user/store.h"
#include "core/user/write/registration_counts.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/naming/project_ids.h"

namespace user::logic {

namespace {

constexpr std::string_view kDefaultProject = "default";

// The folders at the top of the file server; none when it is not configured or not there.
std::vector<std::string> TopFolders(const std::string& file_server) {
  std::vector<std::string> out;
  if (file_server.empty()) return out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file_server, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) out.push_back(it->path().filename().string());
  }
  return out;
}

}  // namespace

Admission::Admission(const Settings& settings, const Deps& deps, const Rights& rights)
    : settings_(settings),
      deps_(deps),
      rights_(rights),
      registrations_(std::make_unique<RegistrationCounts>(settings.registration.per_hour)) {}

Admission::~Admission() = default;

bool Admission::SpeaksForService(const ctx::Context& c, const std::string& token) const {
  const auth::TokenOwner owner = deps_.tokens->ParseUserID(token);
  if (owner.project_id != kDefaultProject || owner.user_id.empty()) return false;
  if (!settings_.root_user.empty() && owner.user_id == settings_.root_user) return true;
  try {
    return rights_.ActsForService(c, std::string(kDefaultProject), owner.user_id);
  } catch (const errors::ResponseError& e) {
    if (e.code() == errors::ErrNotFound.code()) return false;  // a user who is gone
    if (db::ReadsAsEmpty(deps_.store->client(), kDefaultProject, std::current_exception())) return false;
    throw;
  }
}

std::vector<std::string> Admission::ExistingProjects() const {
  std::set<std::string> ids{std::string(kDefaultProject)};
  for (std::string& p : deps_.store->projects().ProjectsWithUsers()) ids.insert(std::move(p));
  return {ids.begin(), ids.end()};
}

void Admission::AdmitRegistration(const ctx::Context& c, const std::string& project, const Registrant& who) {
  const auto& rules = settings_.registration;
  const bool for_default = project == kDefaultProject;
  bool trusted = false;
  if (!who.token.empty()) {
    try {
      trusted = SpeaksForService(c, who.token);
    } catch (const errors::ResponseError&) {
      // Where anyone may register, a token that does not verify only counts for nothing.
      if (!for_default && !rules.open) throw;
    }
  }
  if (!for_default && !trusted && !rules.open) {
    if (who.token.empty()) throw errors::ErrNotToken;
    throw errors::ErrNoPerm;
  }
  if (!for_default) {
    const std::vector<std::string> existing = ExistingProjects();
    if (std::find(existing.begin(), existing.end(), project) == existing.end()) {
      const naming::TakenProjectNames taken{existing, rules.reserved_folders, TopFolders(rules.file_server)};
      if (const std::string fault = naming::NewProjectIdFault(project, taken); !fault.empty()) {
        throw errors::New400ErrResponse(errors::codes::kDatabaseFailed, nullptr, "项目ID[%s]不可用: %s", project, fault);
      }
    }
  }
  if (!trusted && !registrations_->Take(who.address)) throw errors::ErrTooManyRequests;
}

}  // namespace user::logic
