// The operations of the client, written once for both ways of running them: the client
// runs each at once and answers its value (Out<T> = T); a pipeline queues it and answers
// a result that is filled when the pipeline runs.
#pragma once

#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/redis/command.h"

namespace redisdb {

using FieldValues = std::vector<std::pair<std::string, std::string>>;

namespace detail {

// A value as sent to the server: text and bytes as they are, numbers in decimal.
template <class T>
std::string ToArg(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "1" : "0";
  } else if constexpr (std::is_arithmetic_v<T>) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  } else {
    return std::string(v.begin(), v.end());  // byte containers
  }
}

template <class T>
using Direct = T;

}  // namespace detail

template <class Derived, template <class> class Out>
class Commands {
 public:
  using Expiry = std::chrono::milliseconds;

  // Number of keys removed / of the given keys that exist.
  Out<int64_t> Del(std::vector<std::string> keys) { return Keys("DEL", std::move(keys)); }
  Out<int64_t> Exists(std::vector<std::string> keys) { return Keys("EXISTS", std::move(keys)); }

  // The value, or nullopt when the key is missing.
  Out<std::optional<std::string>> Get(std::string key) {
    return Issue(Command{{"GET", std::move(key)}, 1}, &parse::OptionalString);
  }

  // Number of fields removed.
  Out<int64_t> HDel(std::string key, std::vector<std::string> fields) {
    return Issue(WithKey("HDEL", std::move(key), std::move(fields)), &parse::Integer);
  }

  // The field's value, or nullopt when the key or the field is missing.
  Out<std::optional<std::string>> HGet(std::string key, std::string field) {
    return Issue(Command{{"HGET", std::move(key), std::move(field)}, 1}, &parse::OptionalString);
  }

  // Every field and value; empty for a missing key.
  Out<std::map<std::string, std::string>> HGetAll(std::string key) {
    return Issue(Command{{"HGETALL", std::move(key)}, 1}, &parse::StringMap);
  }

  // One value per field, nullopt for a missing field.
  Out<std::vector<std::optional<std::string>>> HMGet(std::string key, std::vector<std::string> fields) {
    return Issue(WithKey("HMGET", std::move(key), std::move(fields)), &parse::OptionalStrings);
  }

  // True when the server answered OK.
  Out<bool> HMSet(std::string key, const FieldValues& values) {
    return Issue(Pairs("HMSET", std::move(key), values), &parse::StatusIsOk);
  }
  template <class Map>
  Out<bool> HMSet(std::string key, const Map& values) {
    return Issue(Pairs("HMSET", std::move(key), values), &parse::StatusIsOk);
  }

  // Number of fields newly created.
  Out<int64_t> HSet(std::string key, const FieldValues& values) {
    return Issue(Pairs("HSET", std::move(key), values), &parse::Integer);
  }
  template <class Map>
  Out<int64_t> HSet(std::string key, const Map& values) {
    return Issue(Pairs("HSET", std::move(key), values), &parse::Integer);
  }

  // True when the field was created, false when it existed (its value is kept).
  Out<bool> HSetNX(std::string key, std::string field, std::string value) {
    return Issue(Command{{"HSETNX", std::move(key), std::move(field), std::move(value)}, 1}, &parse::IntegerIsOne);
  }

  // The status text ("OK"); a zero expiry keeps the key without one.
  Out<std::string> Set(std::string key, std::string value, Expiry expiry = Expiry::zero()) {
    Command c{{"SET", std::move(key), std::move(value)}, 1};
    if (expiry > Expiry::zero()) c.args.insert(c.args.end(), {"PX", std::to_string(expiry.count())});
    return Issue(std::move(c), &parse::Status);
  }

  // True when the key was set (it did not exist).
  Out<bool> SetNX(std::string key, std::string value, Expiry expiry = Expiry::zero()) {
    if (expiry <= Expiry::zero()) {
      return Issue(Command{{"SETNX", std::move(key), std::move(value)}, 1}, &parse::IntegerIsOne);
    }
    return Issue(Command{{"SET", std::move(key), std::move(value), "PX", std::to_string(expiry.count()), "NX"}, 1},
                 &parse::OkOrNil);
  }

  // Any other command; an error reply throws, every other reply is answered as it came.
  Out<Reply> Do(Args args) { return Issue(CommandOf(std::move(args)), &parse::Any); }

 private:
  template <class T>
  Out<T> Issue(Command c, T (*parse)(const Reply&)) {
    return static_cast<Derived*>(this)->template Issue<T>(std::move(c), parse);
  }

  Out<int64_t> Keys(const char* name, std::vector<std::string> keys) {
    Command c{{name}, 1, true};
    c.args.insert(c.args.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
    return Issue(std::move(c), &parse::Integer);
  }

  static Command WithKey(const char* name, std::string key, std::vector<std::string> rest) {
    Command c{{name, std::move(key)}, 1};
    c.args.insert(c.args.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return c;
  }

  template <class Map>
  static Command Pairs(const char* name, std::string key, const Map& values) {
    Command c{{name, std::move(key)}, 1};
    for (const auto& [field, value] : values) {
      c.args.push_back(detail::ToArg(field));
      c.args.push_back(detail::ToArg(value));
    }
    return c;
  }
};

}  // namespace redisdb
