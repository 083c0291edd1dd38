#include "lib/testing/server_turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

// A lock on a file beside the control script; the kernel lets it go with the process too.
ServerTurn::ServerTurn(const std::string& ctl) : fd_(::open((ctl + ".turn").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  if (fd_ < 0) return;  // no turn to take: the test runs as it would alone
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

ServerTurn::~ServerTurn() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testing_support
