// The texts an answer may show of an error, over HTTP and gRPC alike. Outside debug mode
// they are the service's own: a cause whose text differs from the error's message is what
// a library, a driver or another server said (addresses, statements, file names) and
// stays in the log, as does everything of a server error.
#pragma once

#include <string>

#include "lib/errors/response_error.h"

namespace errors {

struct PublicText {
  std::string message;  // before localisation; never empty
  std::string detail;
  bool cause_hidden = false;
};

// `status` is the answer's HTTP status (a gRPC reply passes the error's own).
PublicText PublicTexts(const ResponseError& e, int status, bool debug);

}  // namespace errors
