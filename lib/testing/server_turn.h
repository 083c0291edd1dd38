// A turn at a test server that tests stop and start (its control script `ctl`): the tests of
// every process that restart it take turns, so none meets it down in another's restart.
#pragma once

#include <string>

namespace testing_support {

class ServerTurn {
 public:
  explicit ServerTurn(const std::string& ctl);  // waits for the turn
  ~ServerTurn();
  ServerTurn(const ServerTurn&) = delete;
  ServerTurn& operator=(const ServerTurn&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace testing_support
