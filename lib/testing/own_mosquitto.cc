/*
 * Runs a mosquitto broker as a child process and waits until its port accepts a connection. The
 * port is chosen once at construction, so clients find a restarted broker at the same address.
 * Start stops an earlier child first, and the destructor stops the last one.
 */
#include "lib/testing/own_mosquitto.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/testing/loopback.h"

namespace testing_support {
namespace {

bool Listens(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

OwnMosquitto::OwnMosquitto() : port_(FreeLoopbackPort()) {}

OwnMosquitto::~OwnMosquitto() { Stop(); }

bool OwnMosquitto::Start() {
  Stop();
  pid_ = fork();
  if (pid_ == 0) {
    const int quiet = open("/dev/null", O_WRONLY);  // its lines would fill the test's output
    dup2(quiet, 1);
    dup2(quiet, 2);
    const std::string port = std::to_string(port_);
    execlp("mosquitto", "mosquitto", "-p", port.c_str(), static_cast<char*>(nullptr));
    // Reached only when execlp fails; _exit ends the child without running the test program's exit
    // handlers.
    _exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Listens(port_)) {
    // A child that has already exited ends the wait at once instead of using up the 30 seconds.
    if (std::chrono::steady_clock::now() >= until || waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void OwnMosquitto::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace testing_support
