// The static tree's HTTP side: the file a request names, or the not-found answer.
#pragma once

#include <memory>

#include "core/static_files/logic.h"
#include "lib/http/handlers.h"

namespace static_files::handler {

class Files {
 public:
  explicit Files(std::shared_ptr<const logic::Files> files);

  // GET and HEAD of "*filepath": the file with its content type, answered by the server
  // from disk; a missing file, a folder or a path that leaves the root gets the
  // not-found answer.
  void Serve(http::Context& c) const;

 private:
  std::shared_ptr<const logic::Files> files_;
  http::HandlerFunc not_found_;
};

}  // namespace static_files::handler
