// The serial-number counters: one row per model, field and prefix in "record_serial",
// moved on by a compare-and-set statement, so that no two writers ever take one number,
// on one instance or many.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "core/record/write/store/serials.h"

#include <mutex>
#include <set>
#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace record::write::store {

namespace store_serials_detail {

constexpr std::string_view kSerials = "record_serial";
// Each failed compare-and-set means another writer took numbers: a bound far beyond any
// burst of writers keeps a broken database from holding the request for ever.
constexpr int kMaxAttempts = 10000;

const entity::TableDesc& SerialTable() {
  static const entity::TableDesc d = [] {
    entity::TableDesc t;
    t.name = std::string(kSerials);
    entity::Column id;
    id.name = "id";
    id.type = entity::ColumnType::kText;
    id.size = 191;  // a MySQL key of utf8mb4 text
    id.primary_key = true;
    id.not_null = true;
    entity::Column next;
    next.name = "next";
    next.type = entity::ColumnType::kInt64;
    t.columns = {id, next};
    return t;
  }();
  return d;
}

// The counter's key as stored: a long one (a long prefix) shortened to its head and a hash
// of the whole, within the key column.
std::string StoredKey(const std::string& key) {
  constexpr size_t kHead = 150;
  if (key.size() <= kHead + 17) return key;
  uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : key) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  size_t head = kHead;  // never inside a character of several bytes
  while (head > 0 && (static_cast<unsigned char>(key[head]) & 0xC0) == 0x80) --head;
  std::string out = key.substr(0, head) + "#";
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 0xf];
  return out;
}

entity::Row CounterRow(const std::string& key, int64_t next) {
  entity::Row r;
  r.Set("id", key);
  r.Set("next", next);
  return r;
}

}  // namespace store_serials_detail

using namespace store_serials_detail;

void Serials::EnsureSerialTable(const std::string& project) const {
  // The table made once per project and process, before its first read.
  std::lock_guard lock(serials_mu_);
  if (!serial_tables_.insert(project).second) return;
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    try {
      layouts_.db().UpdateTable(ctx::Background(), project, kSerials, SerialTable());
    } catch (...) {
      serial_tables_.erase(project);  // the next write makes it again
      throw;
    }
  });
}

std::optional<int64_t> Serials::StoredSerial(const ctx::Context& c, const std::string& project, const std::string& key,
                                             bool& repaired) const {
  for (;;) {
    try {
      entity::Row row;
      if (!layouts_.db().FindByID(c, project, kSerials, db::Param(key), &row, &SerialTable())) return std::nullopt;
      const entity::Value& stored = row.Get("next");
      return std::holds_alternative<int64_t>(stored) ? std::get<int64_t>(stored) : 0;
    } catch (...) {
      const std::exception_ptr err = std::current_exception();
      if (repaired || (!db::CheckTableErr(err) && !db::CheckDBErr(err)))
        throw errors::Wrap400Err(err, errors::codes::kWriteFailed);
      repaired = true;
      layouts_.db().UpdateTable(ctx::Background(), project, kSerials, SerialTable());
    }
  }
}

int64_t Serials::TakeSerial(const ctx::Context& c, const std::string& project, const std::string& counter,
                            int64_t floor, int64_t amount) const {
  const entity::TableDesc& table = SerialTable();
  const std::string key = StoredKey(counter);
  EnsureSerialTable(project);
  bool repaired = false;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::optional<int64_t> next = StoredSerial(c, project, key, repaired);
    // The first number taken; none: another writer moved the counter first, draw again.
    const std::optional<int64_t> taken = errors::WithCode(errors::codes::kWriteFailed, [&]() -> std::optional<int64_t> {
      if (!next) {
        std::vector<db::Record> fresh{{CounterRow(key, floor + amount), &table}};
        try {
          layouts_.db().Create(c, project, kSerials, &fresh);
          return floor;
        } catch (...) {
          if (!db::IsDuplicateKey(std::current_exception())) throw;
          return std::nullopt;  // another writer made the row first
        }
      }
      const int64_t first = std::max(*next, floor);
      db::QueryOption at;
      at.filter = json::object{{"id", key}, {"next", *next}};
      entity::Row moved;
      moved.Set("next", first + amount);
      if (layouts_.db().UpdateMany(c, project, kSerials, std::move(at), db::Record{moved, &table}) == 1) return first;
      return std::nullopt;
    });
    if (taken) return *taken;
  }
  throw errors::New400Response(errors::codes::kWriteFailed, "编号计数器争用过多");
}

SerialClaim Serials::PeekSerial(const ctx::Context& c, const std::string& project, const std::string& counter,
                                int64_t floor) const {
  EnsureSerialTable(project);
  SerialClaim claim;
  claim.key = StoredKey(counter);
  bool repaired = false;
  claim.stored = StoredSerial(c, project, claim.key, repaired);
  claim.index = claim.stored ? std::max(*claim.stored, floor) : floor;
  return claim;
}

void Serials::ClaimSerial(db::SimpleClient& tx, const ctx::Context& c, const std::string& project,
                          const SerialClaim& claim) const {
  const entity::TableDesc& table = SerialTable();
  if (!claim.stored) {
    // A failed INSERT ends the transaction on some engines: the whole write draws again.
    std::vector<db::Record> fresh{{CounterRow(claim.key, claim.index + 1), &table}};
    try {
      tx.Create(c, project, kSerials, &fresh);
    } catch (...) {
      if (db::IsDuplicateKey(std::current_exception())) throw SerialRaced();
      throw;
    }
    return;
  }
  db::QueryOption at;
  at.filter = json::object{{"id", claim.key}, {"next", *claim.stored}};
  entity::Row moved;
  moved.Set("next", claim.index + 1);
  if (tx.UpdateMany(c, project, kSerials, std::move(at), db::Record{moved, &table}) != 1) throw SerialRaced();
}

}  // namespace record::write::store
