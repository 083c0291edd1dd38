// An answer of etcd's JSON gateway, read by each of the client's readers. Any text gives
// a value or an etcd::Error, never another failure.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/input.h"
#include "lib/etcd/gateway.h"
#include "lib/etcd/instance.h"

namespace {

template <class F>
void Read(F read) {
  try {
    read();
  } catch (const etcd::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::Text(data, size);
  namespace g = etcd::gateway;
  Read([&] { g::ReadRange(body); });
  Read([&] { g::ReadHeaderRevision(body); });
  Read([&] { g::ReadDeleted(body); });
  Read([&] { g::ReadGrant(body); });
  Read([&] { g::ReadKeepAlive(body); });
  Read([&] { g::ReadTimeToLive(body); });
  Read([&] { g::ReadToken(body); });
  Read([&] { g::ReadMemberClientUrls(body); });
  Read([&] { g::ReadWatchLine(body); });
  Read([&] { etcd::ParseInstanceJson(std::string(body)); });
  g::ReadError(500, body);
  return 0;
}
