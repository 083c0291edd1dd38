/*
 * Pins the checksums of the text "123456789" to their well-known check values, then the start of
 * the Modbus table and the reuse of tables by polynomial.
 */
#include "lib/script/crc.h"

#include <gtest/gtest.h>

#include <string_view>

namespace script {
namespace {

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(CrcTest, StandardCheckValues) {
  auto check = Bytes("123456789");
  Crc16 c16;
  Crc32 c32;
  Crc64 c64;
  EXPECT_EQ(CrcModbus::Checksum(check), 0x4B37);
  // The general 16-bit class, given polynomial 0xA001, must agree with the Modbus class above.
  EXPECT_EQ(c16.Checksum(check, 0xA001), 0x4B37);
  EXPECT_EQ(c32.Checksum(check, 0xEDB88320), 0xCBF43926u);
  EXPECT_EQ(c32.Checksum(check, 0x82F63B78), 0xE3069283u);
  EXPECT_EQ(c64.Checksum(check, 0xC96C5795D7870F42ull), 0x995DC9BBDF1939FAull);
  EXPECT_EQ(c64.Checksum(check, 0xD800000000000000ull), 0xB90956C775A41001ull);
}

TEST(CrcTest, ModbusTableAndTablesBuiltOncePerPolynomial) {
  const auto& t = CrcModbus::Table();
  EXPECT_EQ((std::vector<uint16_t>(t.begin(), t.begin() + 8)),
            (std::vector<uint16_t>{0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0, 0x0280, 0xC241}));
  Crc32 c32;
  // Equal addresses show that a second request gets the stored table; the other polynomial then
  // brings the count to 2, not 3.
  const auto* first = &c32.ComputeIfAbsent(0xEDB88320);
  EXPECT_EQ(&c32.ComputeIfAbsent(0xEDB88320), first);
  c32.ComputeIfAbsent(0x82F63B78);
  EXPECT_EQ(c32.TableCount(), 2u);
}

}  // namespace
}  // namespace script
