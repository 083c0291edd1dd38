// The streaming writer's packages as independent readers see them: libzip (through the
// package reader) and 7-Zip, with and without a password, and the fields the format fixes.
#include "lib/zip/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "lib/zip/reader.h"
#include "lib/zip/zip_test_support.h"

namespace zipio {
namespace {

uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

std::string Pack(const std::vector<std::pair<std::string, std::string>>& files, const std::string& password,
                 unsigned deflate_threads = 1) {
  std::string out;
  StreamWriter writer(
      [&](std::string_view bytes) {
        EXPECT_LE(bytes.size(), 4096u);
        out.append(bytes);
      },
      deflate_threads);
  for (const auto& [name, content] : files) {
    writer.Begin(name, password);
    // In two pieces, so that an entry spans several writes.
    writer.Write(std::string_view(content).substr(0, content.size() / 2));
    writer.Write(std::string_view(content).substr(content.size() / 2));
  }
  writer.Close();
  return out;
}

std::string ReadBack(Package& package, const std::string& name) {
  std::string out;
  const Entry* e = package.Find(name);
  if (e == nullptr) return "<missing>";
  package.Read(*e, [&](std::string_view piece) { out.append(piece); });
  return out;
}

TEST(StreamWriter, PackagesReadBackWithAndWithoutPassword) {
  testing::Scratch scratch;
  std::string big;
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 10007);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"dashboard.json", R"({"name":"plant"})"}, {"img/a.png", std::string(10000, 'x')}, {"图片/b.bin", big},
      {"empty", ""}};
  for (const std::string password : {"", "s3cret"}) {
    SCOPED_TRACE("password '" + password + "'");
    const std::string bytes = Pack(files, password);
    Package package(bytes, password, Limits{});
    ASSERT_EQ(package.entries().size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(package.entries()[i].name, files[i].first) << "in order";
      EXPECT_EQ(ReadBack(package, files[i].first), files[i].second) << files[i].first;
    }
    EXPECT_TRUE(testing::SevenZipAccepts(scratch, bytes, password));
    {
      // Read where it lies in a file between other bytes (an upload in its request's body):
      // the same entries; a stretch cut short is no package.
      const std::string before(1000, '-'), after = "\r\n--boundary--\r\n";
      scratch.Write("body", before + bytes + after);
      const int fd = ::open(scratch.Path("body").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      Package in_file(FileStretch{fd, before.size(), bytes.size()}, password, Limits{});
      ASSERT_EQ(in_file.entries().size(), files.size());
      for (const auto& [name, content] : files) EXPECT_EQ(ReadBack(in_file, name), content) << name;
      EXPECT_THROW(Package(FileStretch{fd, before.size(), bytes.size() - 1}, password, Limits{}), Refused);
      Limits small;
      small.package_bytes = bytes.size() - 1;
      EXPECT_THROW(Package(FileStretch{fd, before.size(), bytes.size()}, password, small), Refused);
      ::close(fd);
    }
    if (!password.empty()) {
      EXPECT_FALSE(testing::SevenZipAccepts(scratch, bytes, "wrong"));
      Package wrong(bytes, "wrong", Limits{});
      EXPECT_THROW(ReadBack(wrong, "dashboard.json"), Refused);
      EXPECT_THROW(Package(bytes, "", Limits{}), Refused) << "encrypted, and no password";
    } else {
      EXPECT_THROW(Package(bytes, "pw", Limits{}), Refused) << "plain, under a password";
    }
  }
}

// Deflated in blocks on several threads, each entry is still one stream that libzip (which
// checks the CRC) and 7-Zip read back whole: entries of many blocks, with repeats across
// the blocks' edges that only the dictionary carried over finds, noise that does not
// compress, one of a block and a byte, short and empty ones; with and without a password.
TEST(StreamWriter, EntriesDeflatedOnSeveralThreadsReadBack) {
  testing::Scratch scratch;
  std::mt19937 random(11);
  std::string noise, text, edge;
  for (int i = 0; i < 600000; ++i) noise += static_cast<char>(random());
  for (int i = 0; i < 120000; ++i) text += "row " + std::to_string(i % 977) + " of some text;";
  for (int i = 0; i < (256 << 10) + 1; ++i) edge += static_cast<char>('a' + random() % 3);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"text.json", text}, {"noise.bin", noise}, {"edge", edge}, {"short", "abc"}, {"empty", ""}, {"mixed", text + noise}};
  for (const std::string password : {"", "s3cret"}) {
    SCOPED_TRACE("password '" + password + "'");
    const std::string bytes = Pack(files, password, 3);
    Package package(bytes, password, Limits{});
    ASSERT_EQ(package.entries().size(), files.size());
    for (const auto& [name, content] : files) EXPECT_EQ(ReadBack(package, name), content) << name;
    EXPECT_TRUE(testing::SevenZipAccepts(scratch, bytes, password));
    // Barely larger than the package deflated on one thread.
    EXPECT_LT(bytes.size(), Pack(files, password).size() * 101 / 100);
  }
  // A sink that fails half-way fails the package (at the write that meets it, or at the
  // close for blocks still out), and nothing is sent after it.
  std::string out;
  int writes = 0;
  StreamWriter writer(
      [&](std::string_view bytes) {
        if (++writes == 2) throw std::runtime_error("client gone");
        out.append(bytes);
      },
      3);
  writer.Begin("a", "");
  EXPECT_THROW(
      {
        writer.Write(noise + noise);
        writer.Close();
      },
      std::runtime_error);
  const size_t sent = out.size();
  writer.Close();
  EXPECT_EQ(out.size(), sent);
  EXPECT_EQ(out.find(std::string("PK\x05\x06", 4)), std::string::npos);
}

TEST(StreamWriter, EntriesCarryTheFixedFields) {
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE("password '" + password + "'");
    const std::string bytes = Pack({{"a.txt", "hello hello hello"}, {"b.txt", "world"}}, password);
    const bool aes = !password.empty();
    size_t at = 0;
    for (const char* name : {"a.txt", "b.txt"}) {
      ASSERT_EQ(U32(bytes, at), 0x04034b50u) << name;
      EXPECT_EQ(U16(bytes, at + 4), 20) << "version needed 2.0";
      const uint16_t flags = U16(bytes, at + 6);
      EXPECT_EQ(flags, aes ? 0x9 : 0x8) << "data descriptor, and encryption with a password";
      EXPECT_EQ(U16(bytes, at + 8), aes ? 99 : 8);
      EXPECT_EQ(U32(bytes, at + 10), 0u) << "no time or date";
      const uint16_t name_len = U16(bytes, at + 26), extra_len = U16(bytes, at + 28);
      EXPECT_EQ(bytes.substr(at + 30, name_len), name);
      if (aes) {
        ASSERT_EQ(extra_len, 11);
        const std::string extra = bytes.substr(at + 30 + name_len, 11);
        EXPECT_EQ(U16(extra, 0), 0x9901);
        EXPECT_EQ(U16(extra, 4), 2) << "AE-2";
        EXPECT_EQ(extra.substr(6, 2), "AE");
        EXPECT_EQ(extra[8], 3) << "256-bit key";
        EXPECT_EQ(U16(extra, 9), 8) << "deflated";
      } else {
        EXPECT_EQ(extra_len, 0);
      }
      // The data descriptor follows the data: find it through the central directory's sizes.
      at = bytes.find(std::string("PK\x07\x08", 4), at + 30);
      ASSERT_NE(at, std::string::npos);
      if (aes) {
        EXPECT_EQ(U32(bytes, at + 4), 0u) << "AE-2 carries no CRC";
      }
      at += 16;
    }
    ASSERT_EQ(U32(bytes, at), 0x02014b50u) << "the central directory follows";
    EXPECT_EQ(U16(bytes, at + 4), 20) << "made by 2.0, host 0";
    EXPECT_EQ(U32(bytes, at + 38), 0u) << "no permission bits";
  }
}

TEST(StreamWriter, NothingAfterAFailure) {
  std::string out;
  int writes = 0;
  StreamWriter writer([&](std::string_view bytes) {
    if (++writes == 2) throw std::runtime_error("client gone");
    out.append(bytes);
  });
  writer.Begin("a", "");
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 100000; ++i) noise += static_cast<char>(random());
  EXPECT_THROW(writer.Write(noise), std::runtime_error);
  const size_t sent = out.size();
  writer.Close();
  EXPECT_EQ(out.size(), sent) << "a cut package gets no central directory";
  EXPECT_EQ(out.find(std::string("PK\x05\x06", 4)), std::string::npos);
}

TEST(StreamWriter, TheFormatsBoundsAreKnownBeforehand) {
  EXPECT_TRUE(FitsPlainZip(501, 200u << 20, 500 * 40));
  EXPECT_FALSE(FitsPlainZip(65536, 0, 0));
  EXPECT_FALSE(FitsPlainZip(2, uint64_t{4} << 30, 10));
}

}  // namespace
}  // namespace zipio
