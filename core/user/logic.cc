/*
 * Forms the front of the user logic: the public methods pass their calls to the pieces held in
 * Pieces, which do the actual reading, judging of rights, registering and writing. The pieces
 * share one set of settings and collaborators and refer to each other, so they are built and
 * destroyed together with the User that owns them. The free functions before them are small
 * helpers for times and user documents.
 */
#include "core/user/logic_impl.h"

#include <utility>

#include "core/user/logic_support.h"
#include "core/user/read/query.h"
#include "core/user/read/rights.h"
#include "core/user/reads.h"
#include "core/user/write/admission.h"
#include "core/user/write/change_log.h"
#include "core/user/write/registration.h"
#include "core/user/write/rules.h"
#include "core/user/write/writes.h"
#include "lib/format/sprintf.h"
#include "lib/json/fields.h"

namespace user::logic {

// The padding keeps the parts at a fixed width, month 3 giving "03", so for four-digit years the
// texts sort in order of time.
std::string LocalDateTime(const util::timex::Time& t) {
  const auto f = t.Fields();
  return format::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// Rebuilt from the whole seconds, which drops the fraction.
util::timex::Time LocalNow() {
  const auto now = util::timex::Time::Now(util::timex::SystemNow, util::timex::Zone::Local());
  return util::timex::Time(now.whole_seconds(), 0, util::timex::Zone::Local());
}

// Only a JSON true counts: a missing key, the text "true" or the number 1 gives false and does not
// throw.
bool IsTrue(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

// An empty password is no new password, and "disabled" set to false ends nothing; one of the three
// conditions is enough.
bool EndsSessions(const json::object& change) {
  return !json::TextAt(change, "password").empty() || IsTrue(change, "disabled") || json::TextAt(change, "status") == "close";
}

// Erasing an absent key does nothing, so this fits any user document. A new secret field has to be
// added to this list.
void DropSecrets(json::object& doc) {
  for (const char* key : {"password", "old_password", "new_password", "password2", "oldPwdList"}) doc.erase(key);
}

// The pieces in the order they use each other; each keeps references to the settings,
// the collaborators and the pieces before it.
struct User::Pieces {
  Pieces(Settings s, Deps d) : settings(std::move(s)), deps(std::move(d)) {}

  // C++ builds members in the order of declaration, whatever the constructor says. A piece moved
  // above one it takes, such as registration above rules, would be handed a reference to an object
  // not yet built.
  const Settings settings;
  const Deps deps;
  const ChangeLog log{deps};
  const Rights rights{settings, deps};
  const Rules rules{settings, deps, log};
  const Query query{deps, rights};
  Admission admission{settings, deps, rights};
  Registration registration{settings, deps, rules, log};
  Writes writes{settings, deps, rights, rules, log};
};

// Pieces stays at one heap address for its whole life, which keeps the references between its
// members valid.
User::User(Settings settings, Deps deps) : pieces_(std::make_unique<Pieces>(std::move(settings), std::move(deps))) {}

// Defined here because unique_ptr needs the complete Pieces to delete it.
User::~User() = default;

void User::AdmitRegistration(const ctx::Context& c, const std::string& project, const Registrant& who) {
  pieces_->admission.AdmitRegistration(c, project, who);
}

// Can be const although admission is not: unique_ptr does not pass its constness on to the object.
std::vector<std::string> User::ExistingProjects() const { return pieces_->admission.ExistingProjects(); }

// Gets the address but no token, so who may register has to be settled by AdmitRegistration first.
Registered User::RegisterAdmin(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                               json::object admin) {
  return pieces_->registration.RegisterAdmin(c, project, remote_addr, std::move(admin));
}

json::object User::GetV2(const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& id) const {
  return pieces_->query.GetV2(c, project, caller, id);
}

store::UserDocs User::QueryV2(const ctx::Context& c, const std::string& project, const Caller& caller,
                              db::QueryOption option) const {
  return pieces_->query.QueryV2(c, project, caller, std::move(option));
}

std::string User::Create(const ctx::Context& c, const std::string& project, const Caller& caller, json::object doc) {
  return pieces_->writes.Create(c, project, caller, std::move(doc));
}

void User::Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                  json::object doc) {
  pieces_->writes.Update(c, project, caller, id, std::move(doc));
}

void User::Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                   json::object doc) {
  pieces_->writes.Replace(c, project, caller, id, std::move(doc));
}

void User::Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id) {
  pieces_->writes.Delete(c, project, caller, id);
}

// `counted` is null when the handler has no login check.
void User::ChangeOwnPassword(const ctx::Context& c, const std::string& project, const Caller& caller,
                             const json::object& doc, const frame::ports::LoginVerifier* counted,
                             const std::vector<std::string>& access_path) {
  pieces_->writes.ChangeOwnPassword(c, project, caller, doc, counted, access_path);
}

QueryRewrite User::RewriteQuery(const ctx::Context& c, const std::string& project, db::QueryOption option,
                                const std::optional<json::object>& expand) const {
  return pieces_->query.RewriteQuery(c, project, std::move(option), expand);
}

bool User::ActsForService(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return pieces_->rights.ActsForService(c, project, user_id);
}

bool User::IsAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return pieces_->rights.IsAdmin(c, project, user_id);
}

}  // namespace user::logic
