/*
 * Builds the binding tables through which the gRPC server reaches the service interfaces. The
 * macros expand the header's operation lists, so an operation added to a list is bound here with
 * no further edit. At call time a binding's closure casts the generic messages to their concrete
 * types and calls the virtual on the provider, which the closure keeps alive by shared ownership.
 * The two backup streams are bound by hand because they have other signatures.
 */
#include "platform/core/servers.h"

#include "api/api.pb.h"
#include "core/core.pb.h"

namespace core {

namespace {

// Request supplies both the descriptor and the unchecked cast, so the two cannot drift apart. The
// object behind call.request must really have been made from request_type.
template <class Server, class Request>
rpc::MethodBinding BindUnary(std::shared_ptr<Server> server, const char* name,
                             void (Server::*op)(const ctx::Context&, const Request&, api::Response&)) {
  rpc::MethodBinding b;
  b.name = name;
  b.request_type = Request::descriptor();
  b.reply_type = api::Response::descriptor();
  // The server made the request and reply from the descriptors checked above.
  b.unary = [server = std::move(server), op](rpc::UnaryCall& call) {
    ((*server).*op)(call.context, static_cast<const Request&>(*call.request), static_cast<api::Response&>(*call.reply));
  };
  return b;
}

}  // namespace

// Relies on b, server and Server being in scope where it is expanded. The operation's spelling
// becomes its name on the wire.
#define CORE_BIND_UNARY(name, Request) b.methods.push_back(BindUnary<Server, Request>(server, #name, &Server::name));

// LogService, for example, gives the service name core.LogService, and its Create is then called
// as /core.LogService/Create.
#define CORE_DEFINE_BIND(Service, METHODS)                           \
  rpc::ServiceBinding Bind(std::shared_ptr<Service##Server> server) { \
    using Server = Service##Server;                                  \
    rpc::ServiceBinding b;                                           \
    b.service = "core." #Service;                                    \
    METHODS(CORE_BIND_UNARY)                                         \
    return b;                                                        \
  }

CORE_DEFINE_BIND(AppService, CORE_APP_SERVICE_METHODS)
CORE_DEFINE_BIND(LogService, CORE_LOG_SERVICE_METHODS)
CORE_DEFINE_BIND(UserService, CORE_USER_SERVICE_METHODS)
CORE_DEFINE_BIND(TableSchemaService, CORE_TABLE_SCHEMA_SERVICE_METHODS)
CORE_DEFINE_BIND(TableDataService, CORE_TABLE_DATA_SERVICE_METHODS)
CORE_DEFINE_BIND(TableRecordService, CORE_TABLE_RECORD_SERVICE_METHODS)
CORE_DEFINE_BIND(MessageService, CORE_CREATE_QUERY_METHODS)
CORE_DEFINE_BIND(DashboardService, CORE_CREATE_QUERY_METHODS)
CORE_DEFINE_BIND(DataQueryService, CORE_DATA_QUERY_SERVICE_METHODS)
CORE_DEFINE_BIND(RoleService, CORE_ROLE_SERVICE_METHODS)
CORE_DEFINE_BIND(CatalogService, CORE_QUERY_GET_METHODS)
CORE_DEFINE_BIND(DeptService, CORE_QUERY_GET_METHODS)
CORE_DEFINE_BIND(SettingService, CORE_SETTING_SERVICE_METHODS)
CORE_DEFINE_BIND(SystemVariableService, CORE_TABLE_RECORD_SERVICE_METHODS)

rpc::ServiceBinding Bind(std::shared_ptr<BackupServiceServer> server) {
  using Server = BackupServiceServer;
  rpc::ServiceBinding b;
  b.service = "core.BackupService";
  CORE_BACKUP_SERVICE_METHODS(CORE_BIND_UNARY)

  rpc::MethodBinding upload;
  // No request_type is set: the pieces come through the reader, and the provider fills the one
  // reply.
  upload.name = "Upload";
  upload.reply_type = api::Response::descriptor();
  upload.client_stream = [server](rpc::StreamCall& call, rpc::StreamReader& pieces, google::protobuf::Message& reply) {
    server->Upload(call.context, pieces, static_cast<api::Response&>(reply));
  };
  b.methods.push_back(std::move(upload));

  rpc::MethodBinding download;
  download.name = "Download";
  download.request_type = api::GetOrDeleteRequest::descriptor();
  // The mirror image of Upload: one typed request, no reply_type, and the output goes through the
  // writer.
  download.server_stream = [server](rpc::StreamCall& call, const google::protobuf::Message& request,
                                    rpc::StreamWriter& pieces) {
    server->Download(call.context, static_cast<const api::GetOrDeleteRequest&>(request), pieces);
  };
  b.methods.push_back(std::move(download));
  return b;
}

}  // namespace core
