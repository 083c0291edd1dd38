// The settings block "Dashboard": which hosts an online import may fetch from although
// they resolve to an address of this machine or of a private network.
#pragma once

#include <string>
#include <vector>

namespace settings {

struct OnlineImport {
  // Host names or address literals, compared without regard to case; empty by default.
  std::vector<std::string> allowed_hosts;

  template <class V> void Fields(V& v) { v("AllowedHosts", allowed_hosts); }
};

struct Dashboard {
  OnlineImport online_import;

  template <class V> void Fields(V& v) { v("OnlineImport", online_import); }
};

}  // namespace settings
