/*
 * Runs each public call as a piece of work handed to OnConnection, which gets a connection from
 * Take and repeats the work once if that connection turns out closed. Each slot has its own mutex,
 * and the prepared ids are shared by all connections under prepared_mutex_. Neither lock is held
 * while a request is under way, so threads can use one connection together. As an id kept from one
 * node may be unknown to another, BatchOn also handles an UNPREPARED answer.
 */
#include "lib/tsdb/cassandra/cql/session.h"

#include <algorithm>

namespace cql {

Session::Session(SessionOptions options) : options_(std::move(options)) {
  // At least one slot per host, even for a setting of 0. Slots go host by host, so slot / per_host
  // is the host's index; Take relies on this layout and must compute the same per_host.
  const int per_host = std::max(1, options_.connections_per_host);
  for (size_t i = 0; i < options_.hosts.size() * size_t(per_host); ++i) slots_.push_back(std::make_unique<Slot>());
}

Session::~Session() = default;

std::shared_ptr<Connection> Session::Take() {
  if (slots_.empty()) throw TransportError("no store address is set");
  const int per_host = std::max(1, options_.connections_per_host);
  const uint64_t start = next_++;
  std::string failures;
  // Each node once, starting from the next slot in turn; a node that cannot be reached
  // gives way to the next.
  for (size_t tried = 0; tried < options_.hosts.size(); ++tried) {
    // Stepping by per_host lands on another host each time. With 2 hosts of 2 slots and start 3:
    // slot 3 is host 1, then (3 + 2) % 4 = slot 1 is host 0.
    Slot& slot = *slots_[(start + tried * size_t(per_host)) % slots_.size()];
    const auto& [host, port] = options_.hosts[(start + tried * size_t(per_host)) % slots_.size() / size_t(per_host)];
    // Held through the open, so callers meeting at an empty slot wait for one connection instead
    // of opening several.
    std::lock_guard lock(slot.mutex);
    if (slot.connection && !slot.connection->closed()) return slot.connection;
    slot.connection.reset();
    ConnectOptions o = options_.connection;
    o.host = host;
    o.port = port;
    try {
      slot.connection = Connection::Open(o);
      ++opened_;
      return slot.connection;
    } catch (const ServerError&) {
      throw;  // a refusal (credentials, keyspace) is the same on every node
    } catch (const std::exception& e) {
      failures += (failures.empty() ? "" : "; ") + std::string(e.what());
    }
  }
  throw TransportError("no store node could be reached: " + failures);
}

template <class Work>
auto Session::OnConnection(Work work) {
  // The work may run twice, so it must start from scratch each time and keep nothing from a failed
  // run.
  auto c = Take();
  try {
    return work(*c);
  } catch (const TransportError&) {
    // A connection the store closed while it lay idle is seen at its next use: the
    // statement goes once more over a new one (statements here are reads, schema changes
    // and inserts, which the store applies the same twice). A time-out is not retried.
    if (!c->closed()) throw;
  }
  c = Take();
  return work(*c);
}

Result Session::Query(const std::string& text, int64_t max_values) {
  return OnConnection([&](Connection& c) { return QueryOn(c, text, max_values); });
}

Result Session::QueryOn(Connection& c, const std::string& text, int64_t max_values) {
  QueryParams p;
  p.consistency = options_.consistency;
  p.page_size = options_.page_size;
  // Built anew in each run: if the connection closes between pages, the repeat starts at the first
  // page with no rows left over.
  Result all;
  int64_t values = 0;
  bool first = true;
  for (;;) {
    Result page = c.Call(Opcode::kQuery, QueryBody(text, p));
    if (page.kind != ResultKind::kRows) return page;
    // Cells, not rows: 2 rows of 3 columns add 6. The cap is checked once a page has arrived, and
    // a total equal to it still passes.
    values += int64_t(page.rows.rows.size() * page.rows.columns.size());
    if (max_values > 0 && values > max_values) throw tsdb::TooManyValues(values, max_values);
    if (first) {
      all = std::move(page);
      first = false;
    } else {
      std::move(page.rows.rows.begin(), page.rows.rows.end(), std::back_inserter(all.rows.rows));
      all.rows.paging_state = std::move(page.rows.paging_state);
    }
    if (!all.rows.paging_state) return all;
    p.paging_state = std::move(all.rows.paging_state);
    // A moved-from optional still counts as set, hence the reset.
    all.rows.paging_state.reset();
  }
}

Prepared Session::PrepareOn(Connection& c, const std::string& text, bool again) {
  if (!again) {
    std::lock_guard lock(prepared_mutex_);
    auto it = prepared_.find(text);
    if (it != prepared_.end()) return it->second;
  }
  Result r = c.Call(Opcode::kPrepare, PrepareBody(text));
  if (r.kind != ResultKind::kPrepared) throw TransportError("the store answered PREPARE with no prepared statement");
  // Not held during the call above, so two threads may prepare the same text at once; the later
  // answer replaces the earlier one in the map.
  std::lock_guard lock(prepared_mutex_);
  prepared_[text] = r.prepared;
  return r.prepared;
}

Prepared Session::Prepare(const std::string& text) {
  return OnConnection([&](Connection& c) { return PrepareOn(c, text, false); });
}

std::string Session::BatchBodyOf(Connection& c, const std::vector<Statement>& statements, std::vector<Prepared>& prepared) {
  std::vector<BatchEntry> entries;
  entries.reserve(statements.size());
  prepared.resize(statements.size());
  for (size_t i = 0; i < statements.size(); ++i) {
    const Statement& s = statements[i];
    // Entries that already have an id are used as they are, which lets BatchOn pass in the ones it
    // has just prepared again.
    if (prepared[i].id.empty()) prepared[i] = PrepareOn(c, s.text, false);
    const Prepared& p = prepared[i];
    if (p.variables.size() != s.values.size()) {
      throw std::invalid_argument(s.text + ": " + std::to_string(p.variables.size()) + " variables, " +
                                  std::to_string(s.values.size()) + " values");
    }
    BatchEntry e;
    e.statement = p.id;
    for (size_t v = 0; v < s.values.size(); ++v) {
      try {
        e.values.push_back(EncodeValue(p.variables[v].type, s.values[v]));
      } catch (const std::invalid_argument& err) {
        throw std::invalid_argument(s.text + ": column \"" + p.variables[v].name + "\": " + err.what());
      }
    }
    entries.push_back(std::move(e));
  }
  return BatchBody(kUnloggedBatch, entries, options_.consistency);
}

void Session::Batch(const std::vector<Statement>& statements) {
  if (statements.empty()) return;
  OnConnection([&](Connection& c) { BatchOn(c, statements); });
}

void Session::BatchOn(Connection& c, const std::vector<Statement>& statements) {
  std::vector<Prepared> prepared;
  std::string body = BatchBodyOf(c, statements, prepared);
  try {
    c.Call(Opcode::kBatch, body);
  } catch (const ServerError& e) {
    if (e.code() != code::kUnprepared) throw;
    // The node lost the statement (restarted, or another node): prepare the ones it
    // names again, once, and send the batch again.
    bool found = false;
    for (size_t i = 0; i < statements.size(); ++i) {
      if (prepared[i].id == e.unprepared_id()) {
        prepared[i] = PrepareOn(c, statements[i].text, true);
        found = true;
      }
    }
    // No statement here has the id the store named, so there is nothing to prepare again and the
    // error goes to the caller.
    if (!found) throw;
    // A second UNPREPARED is not caught here and ends the call. The values are encoded again, by
    // the types of the new answer.
    c.Call(Opcode::kBatch, BatchBodyOf(c, statements, prepared));
  }
}

}  // namespace cql
