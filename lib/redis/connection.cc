#include "lib/redis/connection.h"

#include <hiredis/hiredis.h>
#include <hiredis/sds.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <thread>

#include "lib/dial/tcp_connect.h"
#include "lib/format/sprintf.h"

namespace redisdb {
namespace {

timeval ToTimeval(std::chrono::milliseconds d) {
  return timeval{static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>(d.count() % 1000 * 1000)};
}

Reply ConvertReply(const redisReply* r) {
  Reply out;
  switch (r->type) {
    case REDIS_REPLY_STRING: out.type = Reply::Type::kString; break;
    case REDIS_REPLY_STATUS: out.type = Reply::Type::kStatus; break;
    case REDIS_REPLY_ERROR: out.type = Reply::Type::kError; break;
    case REDIS_REPLY_INTEGER: out.type = Reply::Type::kInteger; break;
    case REDIS_REPLY_ARRAY: out.type = Reply::Type::kArray; break;
    default: out.type = Reply::Type::kNil; break;
  }
  out.integer = r->integer;
  if (r->str != nullptr) out.str.assign(r->str, r->len);
  out.elements.reserve(r->elements);
  for (size_t i = 0; i < r->elements; ++i) out.elements.push_back(ConvertReply(r->element[i]));
  return out;
}

size_t DefaultPoolSize() { return 10 * std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

std::unique_ptr<Connection> Connection::Open(const Address& address, const NodeOptions& options) {
  // The socket is made here rather than by hiredis so that one connected to itself is
  // refused before any command goes out on it.
  int fd;
  try {
    fd = dial::ConnectTcp(address.host, address.port, {.timeout = options.timeout, .source_port = options.source_port});
  } catch (const dial::ConnectError& e) {
    throw Error(std::string("redis: ") + e.what());
  }
  redisContext* c = redisConnectFd(fd);
  if (c == nullptr) {
    close(fd);
    throw Error(format::Sprintf("redis: dial %s: out of memory", address.ToString()));
  }
  if (c->err != 0) {
    std::string why = c->errstr;
    redisFree(c);
    throw Error(format::Sprintf("redis: dial %s: %s", address.ToString(), why));
  }
  std::unique_ptr<Connection> conn(new Connection(c));
  if (redisSetTimeout(c, ToTimeval(options.timeout)) != REDIS_OK) conn->Fail("set time-out");
  std::vector<Args> setup;
  if (!options.password.empty()) setup.push_back({"AUTH", options.password});
  if (options.db != 0) setup.push_back({"SELECT", std::to_string(options.db)});
  if (!setup.empty()) {
    std::vector<const Args*> pointed;
    for (const Args& a : setup) pointed.push_back(&a);
    for (const Reply& r : conn->RoundTrip(pointed)) r.ThrowIfError();
  }
  return conn;
}

Connection::~Connection() { redisFree(context_); }

void Connection::Fail(const std::string& what) {
  int saved_errno = errno;
  broken_ = true;
  std::string why = context_->errstr[0] != '\0' ? context_->errstr : what;
  if (context_->err == REDIS_ERR_EOF ||
      (context_->err == REDIS_ERR_IO && (saved_errno == ECONNRESET || saved_errno == EPIPE))) {
    closed_by_server_ = true;
  }
  throw Error("redis: " + why);
}

// Sends the commands appended so far with MSG_NOSIGNAL: a write to a socket the server has
// closed fails with EPIPE instead of raising SIGPIPE, which would end the process, and the
// replies are then only read. (Blocking the signal around each round trip took four system
// calls more.) A failure is reported as hiredis reports its own write failures.
void Connection::Flush() {
  const size_t total = sdslen(context_->obuf);
  size_t sent = 0;
  while (sent < total) {
    const ssize_t n = ::send(context_->fd, context_->obuf + sent, total - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int cause = n < 0 ? errno : EPIPE;
      context_->err = REDIS_ERR_IO;
      std::snprintf(context_->errstr, sizeof context_->errstr, "%s", std::strerror(cause));
      errno = cause;
      Fail("write command");
    }
    sent += static_cast<size_t>(n);
  }
  // Emptied as sdsclear does; this hiredis's sds.h declares its functions without C
  // linkage, so only its inline ones can be called from C++.
  sdssetlen(context_->obuf, 0);
  context_->obuf[0] = '\0';
}

namespace {

// The commands in the server's protocol, one after the other: written here in one pass,
// since hiredis formats each argument through its printf-like string functions, which
// took more time than the round trip of a long pipeline.
std::string Encoded(const std::vector<const Args*>& commands) {
  size_t size = 0;
  for (const Args* command : commands) {
    size += 16;
    for (const std::string& a : *command) size += a.size() + 24;
  }
  std::string out;
  out.reserve(size);
  char digits[24];
  const auto header = [&](char mark, size_t n) {
    out += mark;
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    out += "\r\n";
  };
  for (const Args* command : commands) {
    header('*', command->size());
    for (const std::string& a : *command) {
      header('$', a.size());
      out += a;
      out += "\r\n";
    }
  }
  return out;
}

}  // namespace

void Connection::Exchange(const std::vector<const Args*>& commands, std::vector<void*>& read) {
  if (broken_) throw Error("redis: connection is broken");
  const std::string encoded = Encoded(commands);
  if (redisAppendFormattedCommand(context_, encoded.data(), encoded.size()) != REDIS_OK) Fail("encode command");
  Flush();
  read.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    errno = 0;
    if (redisGetReply(context_, &raw) != REDIS_OK || raw == nullptr) {
      // Once a reply has arrived the server has run commands: the failure is no longer
      // one that allows sending them again.
      if (!read.empty()) {
        broken_ = true;
        throw Error(std::string("redis: ") + context_->errstr);
      }
      Fail("read reply");
    }
    read.push_back(raw);
  }
}

namespace {

// hiredis's replies of one round trip, freed together.
struct ReadReplies {
  std::vector<void*> replies;
  ReadReplies() = default;
  ReadReplies(const ReadReplies&) = delete;
  ReadReplies& operator=(const ReadReplies&) = delete;
  ~ReadReplies() {
    for (void* r : replies) freeReplyObject(r);
  }
};

}  // namespace

std::vector<Reply> Connection::RoundTrip(const std::vector<const Args*>& commands) {
  ReadReplies read;
  Exchange(commands, read.replies);
  std::vector<Reply> replies;
  replies.reserve(read.replies.size());
  for (void* raw : read.replies) replies.push_back(ConvertReply(static_cast<redisReply*>(raw)));
  return replies;
}

void Connection::RoundTrip(const std::vector<const Args*>& commands, const ReplyVisit& visit) {
  ReadReplies read;
  Exchange(commands, read.replies);
  for (size_t i = 0; i < read.replies.size(); ++i) visit(i, ReplyView::OfRead(read.replies[i]));
}

NodePool::NodePool(Address address, NodeOptions options)
    : address_(std::move(address)),
      options_(std::move(options)),
      limit_(options_.pool_size > 0 ? options_.pool_size : DefaultPoolSize()),
      gate_(options_.redial) {}

NodePool::~NodePool() { Close(); }

void NodePool::Close() {
  std::vector<std::unique_ptr<Connection>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= idle_.size();
    dropped.swap(idle_);
  }
  available_.notify_all();
}

NodePool::Lease NodePool::Acquire() {
  std::unique_lock lock(mu_);
  bool ready = available_.wait_for(lock, options_.timeout,
                                   [&] { return closed_ || !idle_.empty() || open_ < limit_; });
  if (closed_) throw Error("redis: client is closed");
  if (!ready) throw Error("redis: connection pool timeout");
  if (!idle_.empty()) {
    Lease lease{std::move(idle_.back()), true};
    idle_.pop_back();
    return lease;
  }
  ++open_;
  lock.unlock();
  try {
    return Lease{dial::Through(
                     gate_, [&] { return Connection::Open(address_, options_); },
                     [](const std::string& why) { return Error(why); }),
                 false};
  } catch (...) {
    lock.lock();
    --open_;
    lock.unlock();
    available_.notify_one();
    throw;
  }
}

void NodePool::Release(std::unique_ptr<Connection> connection) {
  std::unique_ptr<Connection> dropped;  // closed outside the lock
  {
    std::lock_guard lock(mu_);
    if (closed_ || connection->broken()) {
      --open_;
      dropped = std::move(connection);
    } else {
      idle_.push_back(std::move(connection));
    }
  }
  available_.notify_one();
}

void NodePool::Leased(const std::function<void(Connection&)>& use) {
  // Idle connections the server has closed (a restart, its idle time-out) fail without
  // running anything; each is dropped and the commands go out on the next one.
  for (size_t attempt = 0;; ++attempt) {
    Lease lease = Acquire();
    try {
      use(*lease.connection);
      Release(std::move(lease.connection));
      return;
    } catch (const Error&) {
      bool again = lease.reused && lease.connection->closed_by_server() && attempt < limit_;
      Release(std::move(lease.connection));
      if (!again) throw;
    } catch (...) {
      Release(std::move(lease.connection));  // a visitor's own failure leaves the connection sound
      throw;
    }
  }
}

std::vector<Reply> NodePool::RoundTrip(const std::vector<const Args*>& commands) {
  std::vector<Reply> replies;
  Leased([&](Connection& c) { replies = c.RoundTrip(commands); });
  return replies;
}

void NodePool::RoundTrip(const std::vector<const Args*>& commands, const ReplyVisit& visit) {
  Leased([&](Connection& c) { c.RoundTrip(commands, visit); });
}

std::vector<Reply> NodePool::RoundTrip(const std::vector<Args>& commands) {
  std::vector<const Args*> pointed;
  pointed.reserve(commands.size());
  for (const Args& c : commands) pointed.push_back(&c);
  return RoundTrip(pointed);
}

Reply NodePool::RoundTrip(const Args& command) { return std::move(RoundTrip(std::vector<const Args*>{&command}).front()); }

}  // namespace redisdb
