// A loopback store for tests that speaks the native protocol, version 4: it answers the
// handshake (with the password authenticator when credentials are set), OPTIONS,
// REGISTER and USE, the driver's reads of system.local and system.peers (system.peers_v2
// is refused as an unconfigured table), and keeps a small table model: CREATE TABLE
// (its form checked), ALTER TABLE ... ADD, "select * from <table> limit 1", PREPARE of
// INSERT statements and the BATCH and EXECUTE of them. The test's script sees every
// request first and may answer it itself. Everything received is recorded.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/tsdb/cassandra/cql/frame.h"
#include "lib/tsdb/cassandra/cql/messages.h"
#include "lib/tsdb/cassandra/cql/types.h"
#include "lib/tsdb/cassandra/cql/wire.h"

namespace cassandra_fake {

// One received frame. body keeps the raw bytes, and Answer decodes them into the member that fits
// the opcode; the others keep their defaults, so look at opcode before reading query, batch,
// startup or token.
struct Request {
  int connection = 0;  // counted from 1 in the order of accepting
  int16_t stream = 0;
  cql::Opcode opcode = cql::Opcode::kError;
  std::string body;
  // The statement of a QUERY or PREPARE, the id of an EXECUTE; the parameters of both.
  cql::QueryRequest query;
  cql::BatchRequest batch;  // of a BATCH
  std::map<std::string, std::string> startup;  // the options of a STARTUP
  std::string token;  // of an AUTH_RESPONSE
};

// What Serve turns into the response frame. The body must already be encoded for the opcode, since
// it is framed as it stands.
struct Reply {
  cql::Opcode opcode = cql::Opcode::kResult;
  std::string body;
  // Slept by the connection's thread before it sends, so it also holds back later requests on the
  // same connection, while other connections go on.
  std::chrono::milliseconds delay{0};

  static Reply Result(std::string body) { return {cql::Opcode::kResult, std::move(body), {}}; }
  static Reply Error(int32_t code, const std::string& message, const std::string& id = {}) {
    return {cql::Opcode::kError, cql::ErrorBody(code, message, id), {}};
  }
};

// Answers a request itself, or leaves it to the fake (nullopt).
using Script = std::function<std::optional<Reply>(const Request&)>;

struct Options {
  std::string username, password;  // both set: the password authenticator
  // Called on the thread of the connection that sent the request, without the server's mutex held,
  // so it may call Tables, PutTable or ForgetPrepared. With several connections it can run on
  // several threads at once and must guard its own state.
  Script script;
};

// The cells of the table model, serialised as the protocol carries them.
using Cells = std::map<std::string, std::optional<std::string>>;

struct Table {
  std::vector<std::pair<std::string, std::string>> columns;  // name, type name, in creation order
  // Keyed by column name, so a row may lack a column that was added after it was stored; Select
  // sends such a cell as null.
  std::vector<Cells> rows;
};

// A cell of a fixed-size type: the value's n low bytes, big-endian.
inline std::string Be(uint64_t v, int n) {
  std::string out(size_t(n), '\0');
  // Filled from the last byte back, taking the lowest eight bits each time: Be(258, 4) gives 00 00
  // 01 02. A negative number converted to uint64_t keeps its two's complement bytes, so Be(-1, 4)
  // gives ff ff ff ff.
  for (int i = n - 1; i >= 0; --i, v >>= 8) out[size_t(i)] = char(v);
  return out;
}

inline std::string Lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF,
  // which bytes above 127 become where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The protocol type of a CQL type name; nullopt for a name the model does not know.
inline std::optional<cql::TypeId> TypeOfName(const std::string& name) {
  // The keys must be lower case, because the lookup folds the name first. The mapping cannot be
  // reversed: text and varchar both give kVarchar.
  static const std::map<std::string, cql::TypeId> kTypes = {
      {"text", cql::TypeId::kVarchar},      {"varchar", cql::TypeId::kVarchar}, {"ascii", cql::TypeId::kAscii},
      {"double", cql::TypeId::kDouble},     {"float", cql::TypeId::kFloat},     {"boolean", cql::TypeId::kBoolean},
      {"int", cql::TypeId::kInt},           {"bigint", cql::TypeId::kBigint},   {"smallint", cql::TypeId::kSmallint},
      {"timestamp", cql::TypeId::kTimestamp}, {"uuid", cql::TypeId::kUuid},   {"timeuuid", cql::TypeId::kTimeuuid}};
  auto it = kTypes.find(Lower(name));
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

// A small reader of the statements the table model takes.
class Words {
 public:
  // The view copies nothing, so the text must outlive the reader. at_ never passes the end of s_,
  // which keeps the size subtraction in Keyword from wrapping.
  explicit Words(std::string_view text) : s_(text) {}
  void Space() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  // word must be given in lower case, since only the statement's side is folded. A mismatch
  // consumes nothing but leading space, so callers can try one keyword after another at the same
  // place.
  bool Keyword(std::string_view word) {
    Space();
    if (s_.size() - at_ < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(s_[at_ + i])) != word[i]) return false;
    }
    // The match has to end at a word boundary: "use" is not found in "users" or "use_x", while
    // "values(" still yields "values".
    const size_t end = at_ + word.size();
    if (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) return false;
    at_ = end;
    return true;
  }
  // The result drives the do-while lists of the callers: a comma that was read means another item
  // must follow, so in "(a, )" the next Name fails and the statement is refused.
  bool Punct(char c) {
    Space();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // An identifier: "quoted" (with "" for a quote) as written, else folded to lower case.
  std::optional<std::string> Name() {
    Space();
    if (at_ < s_.size() && s_[at_] == '"') {
      std::string out;
      for (++at_; at_ < s_.size(); ++at_) {
        if (s_[at_] == '"') {
          if (at_ + 1 < s_.size() && s_[at_ + 1] == '"') {
            out += '"';
            ++at_;
            continue;
          }
          ++at_;
          return out;
        }
        out += s_[at_];
      }
      // The text ended before the closing quote, so there is no name.
      return std::nullopt;
    }
    std::string out;
    while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_')) out += s_[at_++];
    if (out.empty()) return std::nullopt;
    return Lower(out);
  }
  bool End() {
    // The semicolon is optional, so the result is ignored; anything left after it makes End false.
    Punct(';');
    Space();
    return at_ == s_.size();
  }

 private:
  std::string_view s_;
  size_t at_ = 0;
};

// One thread accepts, and one thread per connection runs Serve, which reads a frame, passes it to
// Answer and sends the reply before it reads the next, so requests on a connection are answered in
// order. Tables, prepared statements and the record of requests are shared by the connections
// under mutex_; a statement prepared on one connection can therefore be executed on another.
class Server {
 public:
  explicit Server(Options options = {}) : options_(std::move(options)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed port asks the system for a free one, and getsockname then reads back which it
    // was, so several servers can run side by side.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, in the constructor's body, because Accept uses members declared after
    // acceptor_, and these must be initialised before the thread runs.
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~Server() {
    // Set before the shutdown, so that the acceptor finds the flag when accept fails. It is joined
    // before the sockets are shut down, since until then it could still add a socket that this
    // pass would miss, leaving its thread blocked in recv and the join below waiting.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without mutex_, which Serve takes on its way out to remove its socket; holding it
    // here would deadlock. A thread still sleeping through a reply's delay is waited for.
    for (auto& t : connections_) t.join();
    ::close(listener_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

  std::vector<Request> Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The statements of the requests of one opcode (query texts; batch entries as
  // their prepared statements' texts).
  std::vector<std::string> Texts(cql::Opcode op) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : received_) {
      if (r.opcode != op) continue;
      if (op == cql::Opcode::kBatch) {
        for (const auto& e : r.batch.entries) out.push_back(e.prepared ? PreparedText(e.statement) : e.statement);
      } else if (op == cql::Opcode::kExecute) {
        out.push_back(PreparedText(r.query.query));
      } else {
        // A request without a statement, such as OPTIONS, gives an empty string, so the size of
        // the result still counts the requests.
        out.push_back(r.query.query);
      }
    }
    return out;
  }
  // Empties the record only: tables, prepared statements and accepted() stay as they are, so a
  // test can leave its set-up out of what it checks.
  void Clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }
  int accepted() const { return accepted_.load(); }
  // Ends every open connection, as a node that restarts or drops idle clients.
  void DropConnections() {
    std::lock_guard lock(mutex_);
    // Shut down but not closed: the owning thread sees recv end and closes the descriptor itself.
    // The listener stays open, so a client can connect again at the same port.
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  }

  // The table model.
  std::map<std::string, Table> Tables() const {
    std::lock_guard lock(mutex_);
    return tables_;
  }
  // Replaces a table of the same name, rows included. Each column's type must be one TypeOfName
  // knows, because Select and Prepare dereference its result unchecked; names are matched exactly,
  // so unquoted ones must be given in lower case.
  void PutTable(const std::string& name, Table t) {
    std::lock_guard lock(mutex_);
    tables_[name] = std::move(t);
  }
  // The statements prepared so far are forgotten, as by a restarted node: their next
  // EXECUTE or BATCH is answered UNPREPARED.
  void ForgetPrepared() {
    std::lock_guard lock(mutex_);
    forgotten_.insert(live_.begin(), live_.end());
    // prepared_ and statements_ are kept, so Texts can still name the statements of earlier
    // requests, and preparing the same text again brings back the same id.
    live_.clear();
  }

  // The cell of a system table the driver reads.
  static cql::Column SystemColumn(const std::string& table, const std::string& name, cql::TypeId type) {
    return {"system", table, name, {type, {}}};
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) {
        if (stopping_) return;
        if (errno == EINTR) continue;
        return;
      }
      const int number = ++accepted_;
      std::lock_guard lock(mutex_);
      sockets_.push_back(fd);
      connections_.emplace_back([this, fd, number] { Serve(fd, number); });
    }
  }

  // recv may deliver fewer bytes than asked for, hence the loop. False means the peer closed or
  // recv failed, even midway; n of 0 succeeds without reading, which is the case of a frame with
  // an empty body.
  static bool ReadFull(int fd, char* out, size_t n) {
    while (n > 0) {
      const ssize_t got = ::recv(fd, out, n, 0);
      if (got <= 0) return false;
      out += got;
      n -= size_t(got);
    }
    return true;
  }

  void Serve(int fd, int number) {
    char head[cql::kHeaderSize];
    while (ReadFull(fd, head, sizeof head)) {
      cql::Header h;
      try {
        h = cql::ParseHeader(std::string_view(head, sizeof head));
      } catch (const std::exception&) {
        // Without a valid header the body's length is unknown and the next frame cannot be found,
        // so the connection ends without a reply.
        break;
      }
      std::string body(h.length, '\0');
      // The body is read even when the version is then refused, so that the next read starts at a
      // header.
      if (!ReadFull(fd, body.data(), body.size())) break;
      Reply reply;
      if (h.version != cql::kRequestVersion) {
        reply = Reply::Error(cql::code::kProtocolError, "Invalid or unsupported protocol version (" +
                                                            std::to_string(h.version) + "); the lowest supported version is 4 and the greatest is 4");
      } else {
        Request r;
        r.connection = number;
        r.stream = h.stream;
        r.opcode = h.opcode;
        r.body = body;
        // An exception from decoding or from the script becomes a protocol error reply and the
        // connection goes on. A body that fails to decode is not in Received, since Answer records
        // only after decoding.
        try {
          reply = Answer(r);
        } catch (const std::exception& e) {
          reply = Reply::Error(cql::code::kProtocolError, e.what());
        }
      }
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      // The request's stream id goes back with the reply, which is how a client matches the two.
      const std::string frame = cql::EncodeFrame(cql::kResponseVersion, 0, h.stream, reply.opcode, reply.body);
      std::lock_guard lock(write_mutex_);
      // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE, which by
      // default would end the test process.
      if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    // The entry is removed and the descriptor closed under one lock: after the close its number
    // can be given to a new connection, and DropConnections must not find the old entry.
    std::lock_guard lock(mutex_);
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), fd), sockets_.end());
    ::close(fd);
  }

  // Decodes into r, records it, asks the script, then gives the built-in answer. Decoding comes
  // first so that the record and the script see the parsed members, and recording precedes the
  // script so that requests it answers are in Received too.
  Reply Answer(Request& r) {
    using cql::Opcode;
    switch (r.opcode) {
      case Opcode::kQuery: r.query = cql::ParseQuery(r.body); break;
      case Opcode::kPrepare: r.query.query = cql::ParsePrepare(r.body); break;
      case Opcode::kExecute: r.query = cql::ParseExecute(r.body); break;
      case Opcode::kBatch: r.batch = cql::ParseBatch(r.body); break;
      case Opcode::kStartup: {
        cql::Reader reader(r.body);
        r.startup = reader.StringMap();
        break;
      }
      case Opcode::kAuthResponse: r.token = cql::ParseAuthResponse(r.body); break;
      default: break;
    }
    {
      std::lock_guard lock(mutex_);
      received_.push_back(r);
    }
    if (options_.script) {
      if (auto reply = options_.script(r)) return *reply;
    }
    switch (r.opcode) {
      case Opcode::kOptions: return {Opcode::kSupported, cql::SupportedBody({{"CQL_VERSION", {"3.4.5"}}, {"COMPRESSION", {}}}), {}};
      case Opcode::kStartup:
        // A non-empty username is what turns authentication on; the password is only compared when
        // the token arrives.
        if (!options_.username.empty()) {
          return {Opcode::kAuthenticate, cql::AuthenticateBody("org.apache.cassandra.auth.PasswordAuthenticator"), {}};
        }
        return {Opcode::kReady, "", {}};
      case Opcode::kAuthResponse: {
        // The token is a zero byte, the username, a zero byte and the password: for "u" and "p"
        // the bytes 00 75 00 70. The first zero is built with a count, because a "\0" literal
        // would make an empty string.
        const std::string expected = std::string(1, '\0') + options_.username + '\0' + options_.password;
        if (r.token != expected) {
          return Reply::Error(cql::code::kBadCredentials, "Provided username and/or password are incorrect");
        }
        return {Opcode::kAuthSuccess, cql::AuthSuccessBody(), {}};
      }
      case Opcode::kRegister: return {Opcode::kReady, "", {}};
      case Opcode::kQuery: return Query(r.query.query);
      case Opcode::kPrepare: return Prepare(r.query.query);
      case Opcode::kExecute: return Execute(r.query.query, r.query.params.values);
      case Opcode::kBatch: {
        // The whole batch is checked first, so a plain statement or a forgotten id refuses it
        // before any row is stored, and a client that prepares again and resends leaves no
        // duplicates.
        for (const auto& e : r.batch.entries) {
          if (!e.prepared) return Reply::Error(cql::code::kInvalid, "only prepared statements are kept in this batch");
          if (auto refused = Unprepared(e.statement)) return *refused;
        }
        for (const auto& e : r.batch.entries) {
          Reply one = Execute(e.statement, e.values);
          if (one.opcode == Opcode::kError) return one;
        }
        return Reply::Result(cql::VoidBody());
      }
      default: return Reply::Error(cql::code::kProtocolError, std::string("unexpected ") + cql::OpcodeName(r.opcode));
    }
  }

  // The caller must hold mutex_; it is not taken here because Texts already has it and it is not
  // recursive. An unknown id is returned in place of the text.
  std::string PreparedText(const std::string& id) const {
    auto it = prepared_.find(id);
    return it == prepared_.end() ? id : it->second;
  }

  static std::string SyntaxError(const std::string& text) { return "line 1:0 no viable alternative at input '" + text + "'"; }

  Reply Query(const std::string& text) {
    const std::string lower = Lower(text);
    Words w(text);
    if (w.Keyword("use")) {
      auto ks = w.Name();
      if (!ks || !w.End()) return Reply::Error(cql::code::kSyntaxError, SyntaxError(text));
      return Reply::Result(cql::SetKeyspaceBody(*ks));
    }
    // Must come before the test for system.peers, which this name contains and which would
    // otherwise answer with rows.
    if (lower.find("system.peers_v2") != std::string::npos) {
      return Reply::Error(cql::code::kInvalid, "unconfigured table peers_v2");
    }
    if (lower.find("system.local") != std::string::npos) return Reply::Result(LocalRows());
    if (lower.find("system.peers") != std::string::npos) return Reply::Result(PeersRows());
    // A schema read gets neither columns nor rows, whatever tables_ holds.
    if (lower.find("system_schema.") != std::string::npos) return Reply::Result(cql::RowsBody({}, {}));
    if (w.Keyword("create")) return Create(w, text);
    if (w.Keyword("alter")) return Alter(w, text);
    if (w.Keyword("select")) return Select(w, text);
    // Any other statement is acknowledged without effect.
    return Reply::Result(cql::VoidBody());
  }

  static std::string LocalRows() {
    using cql::TypeId;
    auto col = [](const char* name, TypeId t) { return SystemColumn("local", name, t); };
    // Columns and values are matched by position, twelve of each, so the two lists have to change
    // together.
    const std::vector<cql::Column> columns = {
        col("key", TypeId::kVarchar),         col("broadcast_address", TypeId::kInet),
        col("cluster_name", TypeId::kVarchar), col("cql_version", TypeId::kVarchar),
        col("data_center", TypeId::kVarchar), col("host_id", TypeId::kUuid),
        col("listen_address", TypeId::kInet), col("partitioner", TypeId::kVarchar),
        col("rack", TypeId::kVarchar),        col("release_version", TypeId::kVarchar),
        col("rpc_address", TypeId::kInet),    col("schema_version", TypeId::kUuid)};
    // The length is given because the bytes contain zeros; without it the string would stop after
    // 7f. The four bytes are the address 127.0.0.1.
    const std::string loopback("\x7f\x00\x00\x01", 4);
    const std::string host_id("\x5e\x1f\x3c\x20\x7a\x10\x4b\x8a\x9d\x41\x00\x00\x00\x00\x00\x01", 16);
    const std::string schema("\x5e\x1f\x3c\x20\x7a\x10\x4b\x8a\x9d\x41\x00\x00\x00\x00\x00\x02", 16);
    return cql::RowsBody(columns, {{"local", loopback, "fake", "3.4.5", "dc1", host_id, loopback,
                                    "org.apache.cassandra.dht.Murmur3Partitioner", "rack1", "4.0.0", loopback, schema}});
  }
  static std::string PeersRows() {
    using cql::TypeId;
    auto col = [](const char* name, TypeId t) { return SystemColumn("peers", name, t); };
    // With no rows the driver learns of no other node and sees a cluster of one.
    return cql::RowsBody({col("peer", TypeId::kInet), col("data_center", TypeId::kVarchar), col("host_id", TypeId::kUuid),
                          col("rack", TypeId::kVarchar), col("release_version", TypeId::kVarchar),
                          col("rpc_address", TypeId::kInet), col("schema_version", TypeId::kUuid)},
                         {});
  }

  std::optional<std::string> TableName(Words& w) {
    auto name = w.Name();
    // For "core.t" the first name is dropped and "t" returned; "core." alone gives nullopt.
    if (name && w.Punct('.')) name = w.Name();  // the keyspace is not modelled
    return name;
  }

  // CREATE TABLE name (col type, ..., PRIMARY KEY (key, clustering...)) [WITH CLUSTERING
  // ORDER BY (col ASC|DESC, ...)]: each clustering column at most once, in key order.
  Reply Create(Words& w, const std::string& text) {
    auto bad = [&] { return Reply::Error(cql::code::kSyntaxError, SyntaxError(text)); };
    if (!w.Keyword("table")) return bad();
    const bool if_not_exists = w.Keyword("if") && w.Keyword("not") && w.Keyword("exists");
    auto name = TableName(w);
    if (!name || !w.Punct('(')) return bad();
    Table t;
    std::vector<std::string> key;
    for (;;) {
      // The key clause may stand anywhere in the list, so its names are checked against the
      // columns only after the list has ended.
      if (w.Keyword("primary")) {
        if (!w.Keyword("key") || !w.Punct('(')) return bad();
        do {
          auto k = w.Name();
          if (!k) return bad();
          key.push_back(*k);
        } while (w.Punct(','));
        if (!w.Punct(')')) return bad();
      } else {
        auto column = w.Name();
        auto type = w.Name();
        if (!column || !type) return bad();
        if (!TypeOfName(*type)) return Reply::Error(cql::code::kInvalid, "Unknown type " + *type);
        // text is stored as varchar, so a table reads back the same whichever of the two names
        // created it.
        t.columns.emplace_back(*column, *type == "text" ? "varchar" : *type);
      }
      if (w.Punct(')')) break;
      if (!w.Punct(',')) return bad();
    }
    auto known = [&](const std::string& c) {
      return std::any_of(t.columns.begin(), t.columns.end(), [&](const auto& col) { return col.first == c; });
    };
    if (key.empty()) return Reply::Error(cql::code::kInvalid, "No PRIMARY KEY specifed for table '" + *name + "' (exactly one required)");
    for (const auto& k : key) {
      if (!known(k)) return Reply::Error(cql::code::kInvalid, "Unknown definition " + k + " referenced in PRIMARY KEY");
    }
    if (w.Keyword("with")) {
      if (!w.Keyword("clustering") || !w.Keyword("order") || !w.Keyword("by") || !w.Punct('(')) return bad();
      // key[0] is the partition key, so the clustering columns start at 1. With PRIMARY KEY (a, b,
      // c), ORDER BY (b DESC, c ASC) passes, while (c ASC) is refused because key[1] is b.
      size_t next = 1;
      do {
        auto c = w.Name();
        if (!c || !(w.Keyword("asc") || w.Keyword("desc"))) return bad();
        if (next >= key.size() || key[next] != *c) {
          return Reply::Error(cql::code::kInvalid, "Columns in the CLUSTERING ORDER directive must be in same order as the clustering key");
        }
        ++next;
      } while (w.Punct(','));
      if (!w.Punct(')')) return bad();
    }
    if (!w.End()) return bad();
    // Parsing touches no shared state, so the lock is taken only here. It covers both the check
    // and the insertion, so two connections creating one table cannot both find the name free.
    std::lock_guard lock(mutex_);
    if (tables_.count(*name)) {
      // The existing table keeps its columns and rows even if the statement lists others; VOID
      // instead of a schema change shows that nothing was created.
      if (if_not_exists) return Reply::Result(cql::VoidBody());
      return Reply::Error(cql::code::kAlreadyExists, "Object core." + *name + " already exists");
    }
    tables_[*name] = std::move(t);
    return Reply::Result(cql::SchemaChangeBody({"CREATED", "TABLE", "core", *name}));
  }

  // ALTER TABLE name ADD col type
  Reply Alter(Words& w, const std::string& text) {
    auto bad = [&] { return Reply::Error(cql::code::kSyntaxError, SyntaxError(text)); };
    if (!w.Keyword("table")) return bad();
    auto name = TableName(w);
    if (!name || !w.Keyword("add")) return bad();
    auto column = w.Name();
    auto type = w.Name();
    if (!column || !type || !w.End()) return bad();
    if (!TypeOfName(*type)) return Reply::Error(cql::code::kInvalid, "Unknown type " + *type);
    std::lock_guard lock(mutex_);
    auto t = tables_.find(*name);
    if (t == tables_.end()) return Reply::Error(cql::code::kInvalid, "unconfigured table " + *name);
    for (const auto& c : t->second.columns) {
      if (c.first == *column) {
        return Reply::Error(cql::code::kInvalid, "Invalid column name " + *column + " because it conflicts with an existing column");
      }
    }
    t->second.columns.emplace_back(*column, *type == "text" ? "varchar" : *type);
    return Reply::Result(cql::SchemaChangeBody({"UPDATED", "TABLE", "core", *name}));
  }

  // SELECT * FROM name [LIMIT n]: every stored row, the columns in creation order.
  Reply Select(Words& w, const std::string& text) {
    if (!w.Punct('*') || !w.Keyword("from")) return Reply::Result(cql::VoidBody());
    // Text after the name is not read, so with three rows stored "limit 1" still returns three.
    auto name = TableName(w);
    if (!name) return Reply::Error(cql::code::kSyntaxError, SyntaxError(text));
    std::lock_guard lock(mutex_);
    auto t = tables_.find(*name);
    if (t == tables_.end()) return Reply::Error(cql::code::kInvalid, "unconfigured table " + *name);
    std::vector<cql::Column> columns;
    for (const auto& [c, type] : t->second.columns) columns.push_back({"core", *name, c, {*TypeOfName(type), {}}});
    std::vector<cql::Values> rows;
    for (const auto& stored : t->second.rows) {
      cql::Values row;
      for (const auto& [c, type] : t->second.columns) {
        auto cell = stored.find(c);
        row.push_back(cell == stored.end() ? std::nullopt : cell->second);
      }
      rows.push_back(std::move(row));
    }
    return Reply::Result(cql::RowsBody(columns, rows));
  }

  // PREPARE of INSERT INTO name (cols) VALUES (?, ...): the variables typed by the table.
  Reply Prepare(const std::string& text) {
    auto bad = [&] { return Reply::Error(cql::code::kSyntaxError, SyntaxError(text)); };
    Words w(text);
    if (!w.Keyword("insert") || !w.Keyword("into")) return bad();
    auto name = TableName(w);
    if (!name || !w.Punct('(')) return bad();
    std::vector<std::string> names;
    do {
      auto c = w.Name();
      if (!c) return bad();
      names.push_back(*c);
    } while (w.Punct(','));
    if (!w.Punct(')') || !w.Keyword("values") || !w.Punct('(')) return bad();
    size_t marks = 0;
    do {
      if (!w.Punct('?')) return bad();
      ++marks;
    } while (w.Punct(','));
    // There must be one mark per column: "(a, b) VALUES (?)" is refused.
    if (!w.Punct(')') || !w.End() || marks != names.size()) return bad();
    std::lock_guard lock(mutex_);
    auto t = tables_.find(*name);
    if (t == tables_.end()) return Reply::Error(cql::code::kInvalid, "unconfigured table " + *name);
    std::vector<cql::Column> variables;
    // The variables follow the order of the INSERT's columns, not the table's, because Execute
    // pairs values with names by position.
    for (const auto& n : names) {
      auto c = std::find_if(t->second.columns.begin(), t->second.columns.end(), [&](const auto& col) { return col.first == n; });
      if (c == t->second.columns.end()) return Reply::Error(cql::code::kInvalid, "Undefined column name " + n);
      variables.push_back({"core", *name, n, {*TypeOfName(c->second), {}}});
    }
    std::string id;
    for (auto& [known_id, known_text] : prepared_) {
      if (known_text == text) id = known_id;
    }
    if (id.empty()) {
      // Entries are never removed from prepared_, so its size plus one is an unused number: the
      // first text gets prepared-1, the second prepared-2.
      id = "prepared-" + std::to_string(prepared_.size() + 1);
      prepared_[id] = text;
      statements_[id] = {*name, names};
    }
    // Done for a known text as well, which is what makes a forgotten statement usable again.
    live_.insert(id);
    forgotten_.erase(id);
    return Reply::Result(cql::PreparedBody(id, variables, {}));
  }

  // Takes mutex_ itself, so it must be called without it. The refusal carries the id so that the
  // client can tell which statement to prepare again; nullopt means it may run.
  std::optional<Reply> Unprepared(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (!live_.count(id)) {
      return Reply::Error(cql::code::kUnprepared, "Prepared query with ID " + id + " not found", id);
    }
    return std::nullopt;
  }

  Reply Execute(const std::string& id, const cql::Values& values) {
    if (auto refused = Unprepared(id)) return *refused;
    std::lock_guard lock(mutex_);
    // An id that passed the check was filled in by Prepare, so operator[] adds nothing here. The
    // entry stays even if ForgetPrepared runs between the two locks.
    const auto& [table, names] = statements_[id];
    if (values.size() != names.size()) return Reply::Error(cql::code::kInvalid, "There were " + std::to_string(names.size()) + " markers(?) in CQL but " + std::to_string(values.size()) + " bound variables");
    Cells row;
    for (size_t i = 0; i < names.size(); ++i) row[names[i]] = values[i];
    // Rows are appended without comparing primary keys, so inserting one key twice stores two
    // rows.
    tables_[table].rows.push_back(std::move(row));
    return Reply::Result(cql::VoidBody());
  }

  Options options_;
  int listener_ = -1, port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  // Threads of ended connections stay here until the destructor joins them.
  std::list<std::thread> connections_;
  std::vector<int> sockets_;
  std::mutex write_mutex_;
  // Guards the sockets, the record, the tables and the prepared statements; mutable so that const
  // readers such as Received can lock it. Script calls and sends happen outside it.
  mutable std::mutex mutex_;
  std::vector<Request> received_;
  std::map<std::string, Table> tables_;
  std::map<std::string, std::string> prepared_;  // id -> text
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> statements_;  // id -> table, columns
  std::set<std::string> live_, forgotten_;
};

}  // namespace cassandra_fake
