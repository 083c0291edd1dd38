// A mosquitto of a test's own on a free loopback port, which the test starts, stops and
// starts again (a broker that comes up after its clients, or restarts under them).
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

class OwnMosquitto {
 public:
  OwnMosquitto();  // picks the port; the broker is not started
  ~OwnMosquitto();
  OwnMosquitto(const OwnMosquitto&) = delete;
  OwnMosquitto& operator=(const OwnMosquitto&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Starts the broker and returns once it takes connections (false after 30 s).
  bool Start();
  void Stop();

 private:
  int port_;
  pid_t pid_ = -1;
};

}  // namespace testing_support
