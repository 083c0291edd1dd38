/*
 * Builds one tree per load by merging sources from lowest to highest precedence, then merges it
 * into the process-wide store and returns a copy of the whole store. Failures on the way are
 * rethrown as Error with the step's prefix. An etcd connection must be opened with OpenEtcd before
 * LoadWithEtcd and is closed by the caller.
 */
#include "lib/config/scan.h"

#include <cstdio>

#include "lib/config/marked_values.h"

namespace config {
namespace {

EtcdConnFactory& InstalledFactory() {
  static EtcdConnFactory factory;
  return factory;
}

// Reads the sources in order, merges them and resolves marked values; any failure is
// reported as the load step.
Tree LoadSources(const std::function<void(Tree&)>& read_sources, std::string_view failure) {
  try {
    Tree merged;
    read_sources(merged);
    // Runs after the merge, so a marked value that a later source replaced is not resolved.
    ResolveMarkedValues(merged, ConfigKeyFromEnvironment);
    return merged;
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("%s%v", failure, e));
  }
}

}  // namespace

void SetEtcdConnFactory(EtcdConnFactory factory) { InstalledFactory() = std::move(factory); }

namespace detail {

Tree LoadLocal(const std::string& path) {
  Tree tree = LoadSources(
      [&](Tree& merged) {
        MergeInto(merged, LoadFileSource(path));
        MergeInto(merged, LoadEnvSource(false));
      },
      "config local load err, ");
  // Reached only when every source loaded, so a failed load leaves the store as it was.
  Store::Global().Merge(tree);
  return Store::Global().Snapshot();
}

std::unique_ptr<EtcdConn> OpenEtcd(const settings::Etcd& etcd) {
  try {
    if (!InstalledFactory()) throw Error("no etcd client is installed");
    auto conn = InstalledFactory()(etcd);
    if (!conn) throw Error("no connection");
    return conn;
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("etcd conn err, %v", e));
  }
}

Tree LoadWithEtcd(const std::string& path, const std::string& prefix, EtcdConn& conn) {
  KeyValues entries;
  try {
    // Fetched outside LoadSources so that a failure carries its own prefix.
    entries = conn.GetPrefix(prefix);
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("get etcd config err, %v", e));
  }
  Tree tree = LoadSources(
      [&](Tree& merged) {
        MergeInto(merged, EtcdTree(entries));
        MergeInto(merged, LoadFileSource(path));
        MergeInto(merged, LoadEnvSource(true));
      },
      "config load err, ");
  Store::Global().Merge(tree);
  return Store::Global().Snapshot();
}

// Reports a failed close without throwing, since Scan also calls this while handling another
// exception that it must rethrow.
void CloseEtcd(EtcdConn& conn) {
  try {
    conn.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connect close err, %s\n", e.what());
  }
}

}  // namespace detail
}  // namespace config
