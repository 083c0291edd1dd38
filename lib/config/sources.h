// The three configuration sources: a file or folder, the process environment and the
// keys under an etcd prefix. Each yields one tree; callers merge them in order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/config/tree.h"

namespace config {

// The file at `path`, decoded by its extension; for a folder, every entry that is not a
// folder and whose name does not begin with "." in name order, merged in that order.
Tree LoadFileSource(const std::string& path);

// Environment variables that carry the deployment's configuration key; never part of
// the configuration tree.
inline constexpr const char* kConfigKeyVariable = "CORE_CONFIG_KEY";
inline constexpr const char* kConfigKeyFileVariable = "CORE_CONFIG_KEY_FILE";

// Every environment variable as a key with its text value, split at "." into nested
// keys (App.Log.Level sets Level inside Log inside App). With `drop_leading_underscore`
// one leading "_" of a name is dropped.
Tree LoadEnvSource(bool drop_leading_underscore);

// The same over a given list of NAME=VALUE entries (the process's environ by default).
Tree EnvTree(const std::vector<std::string>& entries, bool drop_leading_underscore);

// etcd keys and values under a prefix. A value is decoded by the extension of the last
// path element of its key and merged at the top; a key without extension becomes an
// entry named by the whole key (split at ".") holding the raw text.
using KeyValues = std::vector<std::pair<std::string, std::string>>;
Tree EtcdTree(const KeyValues& entries);

}  // namespace config
