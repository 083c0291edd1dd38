// The gRPC side of users and application users: UserService and the reads of AppService.
// Reads answer under the caller's visibility without password histories; the writes act
// as the root user with the request type "service", for a token that names the root user
// or an application user only.
#pragma once

#include <memory>
#include <string>

#include "core/user/logic_impl.h"
#include "platform/core/servers.h"

namespace permission::logic {
class LoginContexts;
}

namespace user::provider {

class UserProvider : public core::UserServiceServer {
 public:
  // `table_data` may be null: GetCurrentUserInfo is then refused.
  UserProvider(std::shared_ptr<logic::User> users, std::shared_ptr<const auth::Auther> tokens, std::string root_user,
               std::shared_ptr<const permission::logic::LoginContexts> table_data);

  void GetCurrentUserInfo(const ctx::Context& c, const core::LoginUserRequest& request,
                          api::Response& reply) override;
  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) override;
  void Replace(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) override;
  void Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) override;

 private:
  // A write whose token names the service's own identity: its project, and the caller as
  // the service with the token's user (so that the root user's own row stays his).
  struct ServiceWrite {
    std::string project;
    logic::Caller caller;
  };
  ServiceWrite WriteOf(const ctx::Context& c) const;

  std::shared_ptr<logic::User> users_;
  std::shared_ptr<const auth::Auther> tokens_;
  std::string root_user_;
  std::shared_ptr<const permission::logic::LoginContexts> table_data_;
};

class AppProvider : public core::AppServiceServer {
 public:
  AppProvider(std::shared_ptr<logic::User> users, std::shared_ptr<const auth::Auther> tokens);

  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;

 private:
  std::shared_ptr<logic::User> users_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace user::provider
