// The server side of the core's services: one interface per service with one virtual per
// operation, in the protocol file's order. Every operation answers "method X not
// implemented" (status 12) until a domain's provider overrides it.
//
// Each service's operations are listed once (the *_METHODS lists below); the interfaces
// and the bindings the gRPC server registers are both made from those lists.
#pragma once

#include <memory>

#include "lib/context/context.h"
#include "lib/grpc/call.h"
#include "lib/grpc/service.h"

namespace api {
class Response;
class TokenRequest;
class EmptyRequest;
class QueryRequest;
class GetOrDeleteRequest;
class UpdateRequest;
class CreateRequest;
}  // namespace api

namespace core {

class GetDeviceRequest;
class GetDataDeviceRequest;
class QueryDataRequest;
class GetOrDeleteDataRequest;
class UpdateDataRequest;
class MultiUpdateDataRequest;
class CreateDataRequest;
class LoginUserRequest;

// X(operation, request type) per unary operation.
#define CORE_APP_SERVICE_METHODS(X) \
  X(GetToken, api::TokenRequest) X(Query, api::QueryRequest) X(Get, api::GetOrDeleteRequest)

// The request type given here sets the virtual's signature, the descriptor and the cast in the
// binding, so it must match the message clients send for that operation.
#define CORE_LOG_SERVICE_METHODS(X) \
  X(Create, api::CreateRequest) X(Get, api::GetOrDeleteRequest) X(Query, api::QueryRequest)

// LoginUserRequest has no qualifier because the lists are expanded inside namespace core. Update
// and Replace share one request type, so only the operation's name tells a provider which was
// meant.
#define CORE_USER_SERVICE_METHODS(X)                                                            \
  X(Query, api::QueryRequest) X(Get, api::GetOrDeleteRequest) X(Delete, api::GetOrDeleteRequest) \
  X(Update, api::UpdateRequest) X(Replace, api::UpdateRequest) X(Create, api::CreateRequest)     \
  X(GetCurrentUserInfo, LoginUserRequest)

// Both ByDriverAndGroup operations take GetDeviceRequest, while FindDevice takes the different
// GetDataDeviceRequest.
#define CORE_TABLE_SCHEMA_SERVICE_METHODS(X)                                                          \
  X(Query, api::QueryRequest) X(QueryDeviceByDriverAndGroup, GetDeviceRequest)                         \
  X(QueryTableDeviceByDriverAndGroup, GetDeviceRequest) X(FindDevice, GetDataDeviceRequest)            \
  X(QueryEmulator, api::QueryRequest) X(Get, api::GetOrDeleteRequest) X(Delete, api::GetOrDeleteRequest) \
  X(Update, api::UpdateRequest) X(Replace, api::UpdateRequest) X(Create, api::CreateRequest)           \
  X(StatsQuery, api::QueryRequest) X(FindCommandByID, api::GetOrDeleteRequest)

// Nine operations have a twin ending in ByDB with the same request type, such as UpdateMany and
// UpdateManyByDB. When the request type of one changes, check its twin too. The other five, such
// as QueryByTableId and FindTagByID, have no twin.
#define CORE_TABLE_DATA_SERVICE_METHODS(X)                                                                   \
  X(Query, QueryDataRequest) X(QueryByTableId, QueryDataRequest) X(Get, GetOrDeleteDataRequest)               \
  X(Delete, GetOrDeleteDataRequest) X(DeleteMany, QueryDataRequest) X(Update, UpdateDataRequest)              \
  X(Replace, UpdateDataRequest) X(Create, CreateDataRequest) X(CreateMany, CreateDataRequest)                 \
  X(FindTableDataDeptByDeptIDs, api::CreateRequest) X(UpdateMany, MultiUpdateDataRequest)                     \
  X(GetWarningFilterIDs, api::EmptyRequest) X(FindTagByID, GetOrDeleteDataRequest)                            \
  X(FindCommandByID, GetOrDeleteDataRequest) X(QueryByDB, QueryDataRequest) X(GetByDB, GetOrDeleteDataRequest) \
  X(DeleteByDB, GetOrDeleteDataRequest) X(DeleteManyByDB, QueryDataRequest) X(UpdateByDB, UpdateDataRequest)  \
  X(ReplaceByDB, UpdateDataRequest) X(CreateByDB, CreateDataRequest) X(CreateManyByDB, CreateDataRequest)     \
  X(UpdateManyByDB, MultiUpdateDataRequest)

// Also SystemVariableService's list.
#define CORE_TABLE_RECORD_SERVICE_METHODS(X)                                                     \
  X(Query, api::QueryRequest) X(Get, api::GetOrDeleteRequest) X(Delete, api::GetOrDeleteRequest) \
  X(Update, api::UpdateRequest) X(Replace, api::UpdateRequest) X(Create, api::CreateRequest)

// Shared by MessageService and DashboardService, so an operation added here appears in both.
#define CORE_CREATE_QUERY_METHODS(X) X(Create, api::CreateRequest) X(Query, api::QueryRequest)

// PostLatest and PostQuery take a CreateRequest; only GetQuery takes a QueryRequest.
#define CORE_DATA_QUERY_SERVICE_METHODS(X) \
  X(PostLatest, api::CreateRequest) X(GetQuery, api::QueryRequest) X(PostQuery, api::CreateRequest)

#define CORE_ROLE_SERVICE_METHODS(X) \
  X(Query, api::QueryRequest) X(Get, api::GetOrDeleteRequest) X(AdminRoleCheck, api::EmptyRequest)

// Shared by CatalogService and DeptService; an operation meant for only one of them needs a list
// of its own.
#define CORE_QUERY_GET_METHODS(X) X(Query, api::QueryRequest) X(Get, api::GetOrDeleteRequest)

// Even a single operation is kept as a list, because the declaring and binding macros take a list
// as their argument.
#define CORE_SETTING_SERVICE_METHODS(X) X(Query, api::QueryRequest)

// Unary operations only. Upload and Download have stream signatures that the X pattern cannot
// express, so they are declared and bound by hand.
#define CORE_BACKUP_SERVICE_METHODS(X)                                                           \
  X(Query, api::QueryRequest) X(Get, api::GetOrDeleteRequest) X(Delete, api::GetOrDeleteRequest) \
  X(Update, api::UpdateRequest) X(Import, api::QueryRequest) X(Export, api::QueryRequest)

// The default body throws, so a provider can override just the operations it supports. Overrides
// should be marked override: with a slightly different signature they would otherwise hide this
// virtual and leave the throwing one to be called.
#define CORE_DECLARE_UNARY(name, Request)                                               \
  virtual void name(const ctx::Context& c, const Request& request, api::Response& reply) { \
    rpc::ThrowNotImplemented(#name);                                                    \
  }

// Makes the interface and declares its Bind overload together. The overloads differ only in the
// pointer type, so a provider deriving from two of these interfaces must be converted to the
// wanted one before Bind, or the call is ambiguous.
#define CORE_DECLARE_SERVER(Service, METHODS)                 \
  class Service##Server {                                     \
   public:                                                    \
    virtual ~Service##Server() = default;                     \
    METHODS(CORE_DECLARE_UNARY)                               \
  };                                                          \
  rpc::ServiceBinding Bind(std::shared_ptr<Service##Server> server);

// This line, for example, yields AppServiceServer with the virtuals GetToken, Query and Get, plus
// a Bind that takes a shared pointer to it.
CORE_DECLARE_SERVER(AppService, CORE_APP_SERVICE_METHODS)
CORE_DECLARE_SERVER(LogService, CORE_LOG_SERVICE_METHODS)
CORE_DECLARE_SERVER(UserService, CORE_USER_SERVICE_METHODS)
CORE_DECLARE_SERVER(TableSchemaService, CORE_TABLE_SCHEMA_SERVICE_METHODS)
CORE_DECLARE_SERVER(TableDataService, CORE_TABLE_DATA_SERVICE_METHODS)
CORE_DECLARE_SERVER(TableRecordService, CORE_TABLE_RECORD_SERVICE_METHODS)
CORE_DECLARE_SERVER(MessageService, CORE_CREATE_QUERY_METHODS)
CORE_DECLARE_SERVER(DashboardService, CORE_CREATE_QUERY_METHODS)
CORE_DECLARE_SERVER(DataQueryService, CORE_DATA_QUERY_SERVICE_METHODS)
CORE_DECLARE_SERVER(RoleService, CORE_ROLE_SERVICE_METHODS)
CORE_DECLARE_SERVER(CatalogService, CORE_QUERY_GET_METHODS)
CORE_DECLARE_SERVER(DeptService, CORE_QUERY_GET_METHODS)
CORE_DECLARE_SERVER(SettingService, CORE_SETTING_SERVICE_METHODS)
CORE_DECLARE_SERVER(SystemVariableService, CORE_TABLE_RECORD_SERVICE_METHODS)

// Backups add two streams, which pass no unary filter: the provider checks the call's
// metadata itself.
class BackupServiceServer {
 public:
  // Virtual so that a provider can be destroyed through a pointer to this interface.
  virtual ~BackupServiceServer() = default;
  // Adds the six unary operations with the same throwing defaults as in the generated interfaces;
  // only the two streams below are written out.
  CORE_BACKUP_SERVICE_METHODS(CORE_DECLARE_UNARY)
  // Reads core::UploadFileRequest pieces until the end of the stream; answers once.
  virtual void Upload(const ctx::Context& c, rpc::StreamReader& pieces, api::Response& reply) {
    // Throws before any piece is read, so an unimplemented upload consumes nothing from the
    // stream.
    rpc::ThrowNotImplemented("Upload");
  }
  // Writes the archive as core::DownloadFileResponse pieces.
  virtual void Download(const ctx::Context& c, const api::GetOrDeleteRequest& request, rpc::StreamWriter& pieces) {
    // Throws before any piece is written, so the client gets the status and no partial archive.
    rpc::ThrowNotImplemented("Download");
  }
};
// Declared by hand because this class does not come from CORE_DECLARE_SERVER, which would have
// declared it.
rpc::ServiceBinding Bind(std::shared_ptr<BackupServiceServer> server);

#undef CORE_DECLARE_SERVER

}  // namespace core
