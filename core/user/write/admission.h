// Who may register which project, decided before anything of the project is made (see
// admission.cc), and the projects that exist.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/user/logic_impl.h"

namespace user::logic {

class RegistrationCounts;
class Rights;

class Admission {
 public:
  Admission(const Settings& settings, const Deps& deps, const Rights& rights);
  ~Admission();

  // See User::AdmitRegistration and User::ExistingProjects.
  void AdmitRegistration(const ctx::Context& c, const std::string& project, const Registrant& who);
  std::vector<std::string> ExistingProjects() const;

 private:
  // Whether the token, which must verify (else its error), is of the root user of
  // "default" or of an application of "default" acting for the service.
  bool SpeaksForService(const ctx::Context& c, const std::string& token) const;

  const Settings& settings_;
  const Deps& deps_;
  const Rights& rights_;
  std::unique_ptr<RegistrationCounts> registrations_;
};

}  // namespace user::logic
