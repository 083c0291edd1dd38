// The download of a package that an online import names: http and https only (after a
// redirect too), at most 5 redirects, a time limit, and the package limit counted while
// reading, since the address and whatever answers it are outside input. The service
// fetches nothing on this machine or a private network for a caller: each address (the
// first and every redirect's) is looked up first, refused when any address of the name is
// loopback, private, link-local, unique-local, multicast or unspecified, and connected to
// as it was checked; a host the settings allow is fetched as it resolves.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace dashboard::packages {

struct FetchLimits {
  uint64_t max_bytes = uint64_t{256} << 20;
  std::chrono::milliseconds timeout{60000};
  int max_redirects = 5;
  std::vector<std::string> allowed_hosts;  // Dashboard.OnlineImport.AllowedHosts
};

// The body of the 200 answer. Another status, too many redirects or a body past the
// limit is 400/codes::kFetchFailed with {"status": what the answer was}; an address of another
// scheme, a host that does not resolve or resolves to an address not fetched is
// 400/codes::kFetchFailed as well; a transport failure passes as the client throws it.
// Codes: codes::kFetchFailed.
std::string Fetch(const std::string& url, const FetchLimits& limits);

}  // namespace dashboard::packages
