// The hash slot of a key in a cluster: CRC16 of the key modulo 16384, where a key with
// a non-empty hash tag ("{user1}.name") is hashed by the tag alone so that related keys
// share a slot.
#pragma once

#include <cstdint>
#include <string_view>

namespace redisdb {

inline constexpr int kSlotCount = 16384;

// The part of the key that is hashed: the text between the first "{" and the next "}"
// when that is not empty, otherwise the whole key.
std::string_view HashTag(std::string_view key);

int KeySlot(std::string_view key);

}  // namespace redisdb
