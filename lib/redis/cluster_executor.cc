/*
 * Runs commands on a Redis Cluster by sending each to the node that owns the hash slot of its key.
 * The constructor loads the slot map through Refresh, so an object exists only once a node has
 * answered. Single commands, batches and transactions look their node up in that map and then deal
 * with redirects and busy replies; a MOVED reply also corrects the map. mu_ guards the map, the
 * pools and the closed flag and is not held during a round trip, while refresh_mu_ lets one
 * refresh run at a time and is taken before mu_.
 */
#include "lib/redis/cluster_executor.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <thread>

#include "lib/format/sprintf.h"

namespace redisdb {
namespace {

// Hops of one command between nodes before its last reply is taken as it is.
constexpr int kMaxRedirects = 8;
// A MOVED reply reloads the whole map, at most this often.
constexpr std::chrono::milliseconds kMinRefreshInterval{200};

struct Redirect {
  int slot = 0;
  Address address;
};

// "MOVED 3999 127.0.0.1:6381" or "ASK 3999 127.0.0.1:6381"; a node that does not know its
// own host name answers ":6381", meaning the host of the node that answered.
std::optional<Redirect> ParseRedirect(const Reply& r, const Address& from) {
  std::string_view text = r.str;
  size_t a = text.find(' ');
  size_t b = a == std::string_view::npos ? a : text.find(' ', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  Redirect out;
  std::string_view slot = text.substr(a + 1, b - a - 1);
  if (std::from_chars(slot.data(), slot.data() + slot.size(), out.slot).ec != std::errc() || out.slot < 0 ||
      out.slot >= kSlotCount) {
    return std::nullopt;
  }
  std::string target(text.substr(b + 1));
  if (!target.empty() && target.front() == ':') {
    // An IPv6 host gets its brackets back, or ParseAddress would refuse it: "::1" and ":6381" make
    // "[::1]:6381".
    target = (from.host.find(':') != std::string::npos ? "[" + from.host + "]" : from.host) + target;
  }
  try {
    out.address = ParseAddress(target);
  } catch (const Error&) {
    return std::nullopt;
  }
  return out;
}

bool IsRedirect(const Reply& r) { return r.ErrorCode() == "MOVED" || r.ErrorCode() == "ASK"; }
bool IsBusy(const Reply& r) { return r.ErrorCode() == "TRYAGAIN" || r.ErrorCode() == "CLUSTERDOWN"; }

// The wait doubles from 10 ms: attempts 0 to 4 give 10, 20, 40, 80 and 160 ms, later ones 200, cut
// down from 320.
void Pause(int attempt) {
  std::this_thread::sleep_for(std::min(std::chrono::milliseconds(10 << std::min(attempt, 5)),
                                       std::chrono::milliseconds(200)));
}

// The integer replies of the parts of a split command added up; the first error wins.
Reply Sum(const std::vector<Reply>& parts) {
  Reply total{Reply::Type::kInteger, 0, {}, {}};
  for (const Reply& p : parts) {
    // Other parts may already have taken effect when one part's error is returned for the whole
    // command.
    if (p.IsError()) return p;
    if (p.type != Reply::Type::kInteger) return Reply::MakeError("redis: unexpected reply to a split command");
    total.integer += p.integer;
  }
  return total;
}

}  // namespace

ClusterExecutor::ClusterExecutor(std::vector<Address> seeds, NodeOptions options)
    : options_(std::move(options)), seeds_(std::move(seeds)) {
  if (seeds_.empty()) throw Error("redis: no cluster addresses");
  Refresh();
}

// Keeps one pool per address, made on first use. The entry is looked up again under the exclusive
// lock, since another thread may have added it between the two locks. The caller must not hold
// mu_, which cannot be locked twice by one thread. After Close a known pool is still returned, but
// no new one is made.
std::shared_ptr<NodePool> ClusterExecutor::NodeAt(const Address& address) {
  std::string name = address.ToString();
  {
    std::shared_lock lock(mu_);
    if (auto it = nodes_.find(name); it != nodes_.end()) return it->second;
  }
  std::unique_lock lock(mu_);
  if (closed_) throw Error("redis: client is closed");
  auto& node = nodes_[name];
  if (!node) node = std::make_shared<NodePool>(address, options_);
  return node;
}

// A slot of -1 means a command without a key. It goes to the owner of slot 0, as does a slot with
// no known owner, or to the first seed when that is unknown too; a keyed command sent to the wrong
// node is then put right by its redirect.
std::shared_ptr<NodePool> ClusterExecutor::NodeForSlot(int slot) {
  {
    std::shared_lock lock(mu_);
    if (slot >= 0 && slots_[slot]) return slots_[slot];
    if (slots_[0]) return slots_[0];
  }
  return NodeAt(seeds_.front());
}

// The slot must lie within the map, as it is not checked; one without a known owner gives an empty
// text.
std::string ClusterExecutor::OwnerOf(int slot) const {
  std::shared_lock lock(mu_);
  return slots_[slot] ? slots_[slot]->address().ToString() : "";
}

// Builds a separate map and leaves slots_ alone. NodeAt locks mu_, so the caller must not hold it.
// Malformed ranges are passed over, which leaves their slots without an owner.
std::array<std::shared_ptr<NodePool>, kSlotCount> ClusterExecutor::SlotMap(const Reply& reply, const Address& from) {
  if (reply.type != Reply::Type::kArray) throw Error("redis: unexpected CLUSTER SLOTS reply");
  std::array<std::shared_ptr<NodePool>, kSlotCount> map;
  for (const Reply& range : reply.elements) {
    if (range.type != Reply::Type::kArray || range.elements.size() < 3) continue;
    const Reply& owner = range.elements[2];
    if (owner.type != Reply::Type::kArray || owner.elements.size() < 2) continue;
    int64_t first = range.elements[0].integer, last = range.elements[1].integer;
    std::string host = owner.elements[0].str;
    if (host == "?") continue;  // the node does not know the owner's address yet
    if (host.empty()) host = from.host;
    auto node = NodeAt(Address{host, static_cast<int>(owner.elements[1].integer)});
    // Both ends belong to the range: 0 to 5460 fills 5461 slots. The limits keep a strange reply
    // from writing outside the array.
    for (int64_t s = std::max<int64_t>(first, 0); s <= last && s < kSlotCount; ++s) map[s] = node;
  }
  return map;
}

void ClusterExecutor::Refresh() {
  std::lock_guard refreshing(refresh_mu_);
  std::vector<std::shared_ptr<NodePool>> candidates;
  {
    std::shared_lock lock(mu_);
    // Current owners are asked before the seeds, which may have left the cluster since the start.
    // Comparing pointers is enough to drop duplicates, because an address has a single pool.
    for (const auto& node : slots_) {
      if (node && std::find(candidates.begin(), candidates.end(), node) == candidates.end()) {
        candidates.push_back(node);
      }
    }
  }
  for (const Address& seed : seeds_) {
    auto node = NodeAt(seed);
    if (std::find(candidates.begin(), candidates.end(), node) == candidates.end()) candidates.push_back(node);
  }
  std::string last_error = "redis: no cluster node answered";
  for (const auto& node : candidates) {
    try {
      Reply reply = node->RoundTrip(Args{"CLUSTER", "SLOTS"});
      if (reply.IsError()) {
        last_error = reply.str;
        continue;
      }
      auto map = SlotMap(reply, node->address());
      // Locked only for the swap, so readers see the old map or the new one, and a failed refresh
      // keeps the old one. The time is set on success alone, so a failure does not hold back the
      // next try.
      std::unique_lock lock(mu_);
      slots_ = std::move(map);
      last_refresh_ = std::chrono::steady_clock::now();
      return;
    } catch (const Error& e) {
      last_error = e.what();
    }
  }
  throw Error(last_error);
}

void ClusterExecutor::RefreshQuietly() {
  {
    std::shared_lock lock(mu_);
    if (closed_ || std::chrono::steady_clock::now() - last_refresh_ < kMinRefreshInterval) return;
  }
  try {
    Refresh();
  } catch (const Error&) {
    // The next command meets the same trouble and reports it.
  }
}

void ClusterExecutor::Moved(int slot, const Address& address) {
  auto node = NodeAt(address);
  {
    std::unique_lock lock(mu_);
    // Recorded before the refresh, which may fail or be skipped for coming too soon; the slot has
    // to lead to its new owner even then.
    slots_[slot] = node;
  }
  RefreshQuietly();
}

// Starts from a reply already received and sends the command again until the answer is neither a
// redirect nor busy. After kMaxRedirects resends the last reply is returned, whatever it is. An
// exception is not retried: the map is refreshed for later commands and the error passed on.
Reply ClusterExecutor::Follow(const Args& args, std::shared_ptr<NodePool> node, Reply reply) {
  try {
    for (int hop = 0; hop < kMaxRedirects; ++hop) {
      if (IsRedirect(reply)) {
        auto redirect = ParseRedirect(reply, node->address());
        if (!redirect) return reply;
        bool ask = reply.ErrorCode() == "ASK";
        if (!ask) Moved(redirect->slot, redirect->address);
        node = NodeAt(redirect->address);
        // ASKING admits just the next command on its connection to a slot still being moved, so
        // both travel together and [1] is the command's own reply. The map is left alone, as the
        // old node still owns the slot.
        reply = ask ? std::move(node->RoundTrip(std::vector<Args>{{"ASKING"}, args})[1]) : node->RoundTrip(args);
      } else if (IsBusy(reply)) {
        Pause(hop);
        reply = node->RoundTrip(args);
      } else {
        return reply;
      }
    }
  } catch (const Error&) {
    RefreshQuietly();
    throw;
  }
  return reply;
}

// Fits only commands whose arguments after the name are all keys. "DEL a b" with keys in two slots
// becomes "DEL a" and "DEL b". A repeated key stays repeated within one part, so EXISTS still
// counts it twice.
std::vector<Command> ClusterExecutor::SplitBySlot(const Command& command) const {
  std::map<int, Command> parts;
  for (size_t i = 1; i < command.args.size(); ++i) {
    Command& part = parts[KeySlot(command.args[i])];
    if (part.args.empty()) part = Command{{command.args[0]}, 1, true};
    part.args.push_back(command.args[i]);
  }
  if (parts.size() <= 1) return {command};
  std::vector<Command> out;
  for (auto& [slot, part] : parts) out.push_back(std::move(part));
  return out;
}

Reply ClusterExecutor::Execute(const Command& command) {
  if (command.keys_add_up) {
    std::vector<Command> parts = SplitBySlot(command);
    // Each part covers one slot, so ExecuteBatch does not split it further.
    if (parts.size() > 1) return Sum(ExecuteBatch(parts));
  }
  auto node = NodeForSlot(command.HasKey() ? KeySlot(command.Key()) : -1);
  Reply reply;
  try {
    reply = node->RoundTrip(command.args);
  } catch (const Error&) {
    RefreshQuietly();
    throw;
  }
  return Follow(command.args, std::move(node), std::move(reply));
}

std::vector<Reply> ClusterExecutor::ExecuteBatch(const std::vector<Command>& commands) {
  std::vector<Command> parts;
  std::vector<std::pair<size_t, size_t>> spans;  // first part and count of each command
  for (const Command& c : commands) {
    std::vector<Command> split = c.keys_add_up ? SplitBySlot(c) : std::vector<Command>{c};
    // A GET followed by a DEL over two slots gives the spans (0, 1) and (1, 2), by which three
    // replies become two again.
    spans.emplace_back(parts.size(), split.size());
    for (Command& p : split) parts.push_back(std::move(p));
  }
  std::vector<std::shared_ptr<NodePool>> owners;
  std::vector<NodePool*> nodes;
  std::vector<const Args*> args;
  for (const Command& p : parts) {
    // owners keeps the pools alive behind the bare pointers in nodes. parts must be complete by
    // now, as growing it would invalidate the pointers in args.
    owners.push_back(NodeForSlot(p.HasKey() ? KeySlot(p.Key()) : -1));
    nodes.push_back(owners.back().get());
    args.push_back(&p.args);
  }
  bool failed = false;
  std::vector<Reply> replies = detail::RunGrouped(args, nodes, &failed);
  if (failed) RefreshQuietly();
  // Redirects are followed after the whole batch has run, so such a command can take effect later
  // than those behind it. Its failure becomes an error reply for that command alone.
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!IsRedirect(replies[i]) && !IsBusy(replies[i])) continue;
    try {
      replies[i] = Follow(*args[i], owners[i], std::move(replies[i]));
    } catch (const Error& e) {
      replies[i] = Reply::MakeError(e.what());
    }
  }
  std::vector<Reply> out;
  out.reserve(commands.size());
  for (auto [first, count] : spans) {
    if (count == 1) {
      out.push_back(std::move(replies[first]));
    } else {
      out.push_back(Sum(std::vector<Reply>(replies.begin() + first, replies.begin() + first + count)));
    }
  }
  return out;
}

std::vector<Reply> ClusterExecutor::ExecuteTransaction(const std::vector<Command>& commands) {
  std::optional<int> slot;
  for (const Command& c : commands) {
    // "DEL a b" has arguments 1 and 2 checked, other commands just their routing key; without a
    // key the loop does not run.
    size_t last = c.keys_add_up ? c.args.size() : (c.HasKey() ? c.key_index + 1 : 0);
    for (size_t i = c.HasKey() ? c.key_index : last; i < last; ++i) {
      int s = KeySlot(c.args[i]);
      if (slot && *slot != s) {
        return detail::ErrorReplies(commands.size(), "CROSSSLOT Keys in request don't hash to the same slot");
      }
      slot = s;
    }
  }
  auto node = NodeForSlot(slot.value_or(-1));
  std::vector<Args> args = detail::TransactionArgs(commands);
  for (int hop = 0;; ++hop) {
    std::vector<Reply> raw;
    try {
      raw = node->RoundTrip(args);
    } catch (const Error& e) {
      RefreshQuietly();
      return detail::ErrorReplies(commands.size(), e.what());
    }
    // A command refused for a redirect aborts the whole transaction, so it can be sent
    // again as a whole to the right node.
    const Reply* refused = nullptr;
    // The first and last replies are left out, as they do not belong to queued commands.
    for (size_t i = 1; i + 1 < raw.size() && refused == nullptr; ++i) {
      if (IsRedirect(raw[i]) || IsBusy(raw[i])) refused = &raw[i];
    }
    // With a limit of 8 the replies of the eighth attempt, at hop 7, are returned as they are.
    if (refused == nullptr || hop + 1 >= kMaxRedirects) return detail::TransactionReplies(raw, commands.size());
    if (refused->ErrorCode() == "MOVED") {
      if (auto redirect = ParseRedirect(*refused, node->address())) {
        Moved(redirect->slot, redirect->address);
        node = NodeAt(redirect->address);
        continue;
      }
      return detail::TransactionReplies(raw, commands.size());
    }
    Pause(hop);  // ASK, TRYAGAIN, CLUSTERDOWN: wait for the slot to settle
  }
}

void ClusterExecutor::Close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  // Closing under the exclusive lock keeps NodeAt from adding a pool that would then stay open.
  for (auto& [name, node] : nodes_) node->Close();
}

}  // namespace redisdb
