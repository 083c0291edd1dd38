/*
 * Two unary filters that read the project from the call's metadata before passing the call on: one
 * puts it into the logging context, the other runs CheckID on it. A call without a project passes
 * both unchanged.
 */
#include "lib/grpc/metadata.h"
#include "lib/grpc/middleware.h"
#include "lib/log/logger.h"
#include "lib/util/project_id.h"

namespace rpc {

UnaryMiddleware ProjectMiddleware(std::vector<Skipper> skippers) {
  return [skippers = std::move(skippers)](UnaryCall& call, const UnaryHandler& next) {
    if (!SkipHandler(call, skippers)) {
      rpc::metadata::MetaData md = rpc::metadata::GetMetaData(call.context);
      // Later filters and the operation receive this same call, so they see the replaced context.
      if (!md.project_id.empty()) call.context = logger::NewProjectContext(call.context, md.project_id);
    }
    next(call);
  };
}

UnaryMiddleware ProjectIDMiddleware() {
  return [](UnaryCall& call, const UnaryHandler& next) {
    std::string project = rpc::metadata::GetMetaData(call.context).project_id;
    // The rule of the engines whose projects name databases.
    if (!project.empty()) util::project::CheckID(project);
    next(call);
  };
}

}  // namespace rpc
