/*
 * Lets many threads share one socket. A caller in RequestWithin registers a Pending slot under a
 * free stream id, writes its frame and sleeps on answered_; the reader thread in ReadLoop fills
 * the slot that matches the answer's id and wakes the callers. mutex_ guards the slots and
 * failure_, while write_mutex_ only keeps frames from mixing on the socket. The first failure
 * recorded by Fail is final: it wakes every waiter and makes later requests throw.
 */
#include "lib/tsdb/cassandra/cql/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/dial/tcp_connect.h"
#include "lib/tsdb/cassandra/cql/wire.h"

namespace cql {

namespace {

// A year stands for no limit, because wait_for adds the limit to the current time and the largest
// possible duration would overflow there.
constexpr auto kNoLimit = std::chrono::hours(24 * 365);
// Ids run from 0 to 32767, the non-negative half of int16_t; negative ids belong to events.
constexpr int kStreams = 32768;

std::chrono::milliseconds LimitOf(std::chrono::milliseconds limit) { return limit.count() > 0 ? limit : kNoLimit; }

// Reads exactly n bytes; false at the end of the stream or on an error.
bool ReadFull(int fd, char* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= size_t(got);
  }
  return true;
}

}  // namespace

Result ResultOf(const Answer& a) {
  if (a.opcode == Opcode::kError) throw ParseError(a.message);
  if (a.opcode != Opcode::kResult) {
    throw TransportError(std::string("the store answered ") + OpcodeName(a.opcode) + " where a RESULT was due");
  }
  return ParseResult(a.message);
}

std::unique_ptr<Connection> Connection::Open(const ConnectOptions& options) {
  const std::string peer = options.host + ":" + std::to_string(options.port);
  int fd;
  try {
    fd = dial::ConnectTcp(options.host, options.port, {LimitOf(options.connect_timeout), 0});
  } catch (const std::exception& e) {
    throw TransportError(e.what());
  }
  // From here the object owns fd, so a handshake that throws still closes the socket and joins the
  // reader.
  std::unique_ptr<Connection> c(new Connection(fd, peer, options.request_timeout));
  c->Handshake(options);
  return c;
}

Connection::Connection(int fd, std::string peer, std::chrono::milliseconds request_timeout)
    : fd_(fd), peer_(std::move(peer)), request_timeout_(request_timeout) {
  // Started in the body, once every member the loop uses has been constructed.
  reader_ = std::thread([this] { ReadLoop(); });
}

// The shutdown makes a blocked recv return so that the join can finish, and the descriptor is
// closed only after the reader has stopped using it. No other thread may still be inside a
// request.
Connection::~Connection() {
  ::shutdown(fd_, SHUT_RDWR);
  reader_.join();
  ::close(fd_);
}

void Connection::Handshake(const ConnectOptions& o) {
  const auto limit = LimitOf(o.connect_timeout);
  Answer a = RequestWithin(Opcode::kStartup, StartupBody(), limit);
  if (a.opcode == Opcode::kAuthenticate) {
    const std::string authenticator = ParseAuthenticate(a.message);
    if (o.username.empty() || o.password.empty()) {
      throw TransportError(peer_ + " asks for credentials (" + authenticator + ") and none are set");
    }
    a = RequestWithin(Opcode::kAuthResponse, AuthResponseBody(o.username, o.password), limit);
    if (a.opcode == Opcode::kAuthChallenge) throw TransportError(peer_ + " sent a challenge the plain login cannot answer");
    if (a.opcode != Opcode::kAuthSuccess && a.opcode != Opcode::kError) {
      throw TransportError(peer_ + " answered the login with " + OpcodeName(a.opcode));
    }
  } else if (a.opcode != Opcode::kReady && a.opcode != Opcode::kError) {
    throw TransportError(peer_ + " answered STARTUP with " + OpcodeName(a.opcode));
  }
  // Reached by an ERROR to STARTUP as well as by one to the login.
  if (a.opcode == Opcode::kError) throw ParseError(a.message);
  if (!o.keyspace.empty()) {
    std::string quoted = "\"";
    for (char ch : o.keyspace) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    QueryParams p;
    p.consistency = Consistency::kOne;
    ResultOf(RequestWithin(Opcode::kQuery, QueryBody("USE " + quoted + "\"", p), limit));
  }
}

Answer Connection::Request(Opcode op, std::string_view body) { return RequestWithin(op, body, LimitOf(request_timeout_)); }

Result Connection::Call(Opcode op, std::string_view body) { return ResultOf(Request(op, body)); }

bool Connection::closed() const {
  std::lock_guard lock(mutex_);
  return !failure_.empty();
}

Answer Connection::RequestWithin(Opcode op, std::string_view body, std::chrono::milliseconds limit) {
  auto pending = std::make_shared<Pending>();
  int16_t stream;
  {
    std::unique_lock lock(mutex_);
    if (!failure_.empty()) throw TransportError(failure_);
    // Abandoned requests count here too. The check also guarantees that the search for a free id
    // below ends.
    if (pending_.size() >= size_t(kStreams)) throw TransportError(peer_ + ": every stream id is in use");
    while (pending_.count(next_stream_)) next_stream_ = int16_t((next_stream_ + 1) % kStreams);
    stream = next_stream_;
    next_stream_ = int16_t((next_stream_ + 1) % kStreams);
    // Registered before the frame is sent, since the answer may arrive before send returns.
    pending_[stream] = pending;
  }
  const std::string frame = EncodeRequest(stream, op, body);
  {
    // Held apart from mutex_ so that answers can still be delivered while a large send blocks.
    // Fail takes mutex_ inside this lock, so the two must never be taken the other way round.
    std::lock_guard lock(write_mutex_);
    size_t sent = 0;
    while (sent < frame.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
      // the process.
      const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Fail(peer_ + ": sending failed: " + std::strerror(errno));
        break;
      }
      sent += size_t(n);
    }
  }
  std::unique_lock lock(mutex_);
  if (!answered_.wait_for(lock, limit, [&] { return pending->done || !failure_.empty(); })) {
    pending->abandoned = true;  // its stream id stays taken until the late answer comes
    throw TransportError(peer_ + ": no answer to " + OpcodeName(op) + " within " + std::to_string(limit.count()) + " ms");
  }
  // An answer that arrived before the connection failed is still returned.
  if (!pending->done) throw TransportError(failure_);
  pending_.erase(stream);
  return std::move(pending->answer);
}

void Connection::Fail(const std::string& why) {
  std::lock_guard lock(mutex_);
  if (failure_.empty()) failure_ = why;
  answered_.notify_all();
}

void Connection::ReadLoop() {
  char head[kHeaderSize];
  std::string body;
  while (ReadFull(fd_, head, kHeaderSize)) {
    Header h;
    try {
      h = ParseHeader(std::string_view(head, kHeaderSize));
      if (h.version != kResponseVersion) throw DecodeError("answer of protocol version " + std::to_string(h.version));
    } catch (const DecodeError& e) {
      // After a bad header the start of the next frame is unknown, so the connection is given up.
      Fail(peer_ + ": " + e.what());
      ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    body.resize(h.length);
    if (!ReadFull(fd_, body.data(), h.length)) break;
    // Skipped only after its body was read, which keeps the stream at a frame boundary.
    if (h.stream < 0) continue;  // an event nobody registered for
    Answer a;
    a.opcode = h.opcode;
    try {
      a.message = std::string(AnswerMessage(h, body));
    } catch (const DecodeError& e) {
      Fail(peer_ + ": " + e.what());
      ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    std::lock_guard lock(mutex_);
    auto it = pending_.find(h.stream);
    if (it == pending_.end()) continue;
    if (it->second->abandoned) {
      pending_.erase(it);
      continue;
    }
    it->second->answer = std::move(a);
    it->second->done = true;
    // All callers wait on one condition variable, so notify_one could wake the wrong one.
    answered_.notify_all();
  }
  Fail(peer_ + ": the connection closed");
}

}  // namespace cql
