// One connection to a store node: the dial, the handshake (STARTUP, then the SASL PLAIN
// answer when the node asks for credentials), USE of the keyspace, and requests in flight
// side by side, each under a stream id of its own, their answers matched by a reader
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/tsdb/cassandra/cql/frame.h"
#include "lib/tsdb/cassandra/cql/messages.h"

namespace cql {

// The connection failed, closed or did not answer in time.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ConnectOptions {
  std::string host;
  int port = 9042;
  std::chrono::milliseconds connect_timeout{0};  // the dial and the handshake; 0: no limit
  std::chrono::milliseconds request_timeout{0};  // each later request; 0: no limit
  // Sent only in the AUTH_RESPONSE, and only when the node asks.
  std::string username, password;
  std::string keyspace;  // set by USE once connected; empty: none
};

struct Answer {
  Opcode opcode = Opcode::kError;
  std::string message;  // the body without tracing id, warnings and custom payload
};

class Connection {
 public:
  // Throws TransportError, or ServerError for a refusal of the handshake or of the USE.
  static std::unique_ptr<Connection> Open(const ConnectOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one request and waits for its answer.
  Answer Request(Opcode op, std::string_view body);
  // A request answered by a RESULT; an ERROR answer throws ServerError.
  Result Call(Opcode op, std::string_view body);
  bool closed() const;
  std::string peer() const { return peer_; }

 private:
  struct Pending {
    bool done = false, abandoned = false;
    Answer answer;
  };
  Connection(int fd, std::string peer, std::chrono::milliseconds request_timeout);
  Answer RequestWithin(Opcode op, std::string_view body, std::chrono::milliseconds limit);
  void Handshake(const ConnectOptions& options);
  void ReadLoop();
  void Fail(const std::string& why);

  int fd_;
  std::string peer_;
  std::chrono::milliseconds request_timeout_;
  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::map<int16_t, std::shared_ptr<Pending>> pending_;
  int16_t next_stream_ = 0;
  std::string failure_;  // set once the connection is unusable
  std::thread reader_;
};

// A RESULT answer, or the ServerError of an ERROR; another opcode is a TransportError.
Result ResultOf(const Answer& a);

}  // namespace cql
