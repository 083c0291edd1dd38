// The data-source text of the REST transport: "user:password@http(host:port)/". The
// password never leaves the Basic header: Masked() is the text settings and logs show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tsdb::tdengine {

struct Dsn {
  std::string user, password, host;
  int port = 6041;
  std::string database;  // the path after "/", often empty

  std::string BaseUrl() const;
};

// Throws std::runtime_error (never holding the password) for another form.
Dsn ParseDsn(std::string_view text);

// The text with the password between ":" and "@" written as "******".
std::string MaskDsn(std::string_view text);

}  // namespace tsdb::tdengine
