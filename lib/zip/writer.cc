/*
 * Writes a zip package front to back without seeking: each entry is a local header, deflated data
 * and a descriptor, and Close builds the central directory from the remembered entries. Data
 * passes from Write through Deflate or the block deflater to Emit, which encrypts when a password
 * was given, then Put, Flush and the sink; headers and descriptors go straight to Put. Put counts
 * each byte in offset_, the source of all stored offsets. Call Begin, then Write as often as
 * needed, and Close last. An exception during that work sets failed_, after which Begin and Write
 * throw and Close does nothing.
 */
#include "lib/zip/writer.h"

#include <zlib.h>

#include <limits>
#include <stdexcept>

#include "lib/zip/parallel_deflate.h"
#include "lib/zip/winzip_aes.h"

namespace zipio {

namespace {

constexpr size_t kBufferSize = 4096;
constexpr uint16_t kVersion = 20;        // 2.0, host 0
constexpr uint16_t kDescriptorFlag = 1 << 3;
constexpr uint16_t kEncryptedFlag = 1 << 0;
constexpr uint16_t kUtf8Flag = 1 << 11;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kAesMethod = 99;
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kMaxEntries = std::numeric_limits<uint16_t>::max();
// Per entry beyond its name: local header, AES salt, verifier and code, data descriptor,
// central header, extra fields.
constexpr uint64_t kEntryOverhead = 30 + 16 + 2 + 10 + 16 + 46 + 2 * 11;

// Low byte first, as zip stores its fields: 0x9901 becomes 01 99.
void Le16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void Le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The AES extra field: AE-2, vendor "AE", 256-bit key, the data deflated.
std::string AesExtra() {
  std::string extra;
  // The length 7 counts only what follows it (2 + 2 + 1 + 2), so the field takes 11 bytes. It
  // names the real method because the headers' method field says 99.
  Le16(extra, 0x9901);
  Le16(extra, 7);
  Le16(extra, 2);
  extra += "AE";
  extra.push_back(3);
  Le16(extra, kDeflated);
  return extra;
}

bool Ascii(std::string_view text) {
  // With a signed char, bytes from 0x80 up would be negative and pass as ASCII.
  for (unsigned char ch : text) {
    if (ch >= 0x80) return false;
  }
  return true;
}

// Used both to convert a value for a 32-bit field and, with the result dropped, purely as a limit
// check.
uint32_t Narrow(uint64_t v) {
  if (v > kMax32) throw std::length_error("zip package past 4 GiB");
  return static_cast<uint32_t>(v);
}

}  // namespace

bool FitsPlainZip(uint64_t entries, uint64_t content_bytes, uint64_t name_bytes) {
  if (entries > kMaxEntries) return false;
  // Deflate grows data that does not compress by at most 5 bytes per 16 KiB block, plus a
  // few; deflated in blocks, each block's sync flush adds 5 more (counted per 16 KiB twice).
  const uint64_t worst = content_bytes + content_bytes / 16384 * 10 + entries * (kEntryOverhead + 32) + 2 * name_bytes + 22;
  // 501 entries with 200 MiB of content and 20,000 name bytes: 209,715,200 + 128,000 + 87,174 +
  // 40,000 + 22 = 209,970,396, which fits. Names count twice, for the local and the central
  // header.
  return worst <= kMax32;
}

struct StreamWriter::Entry {
  std::string name;
  uint16_t flags = 0;
  bool encrypted = false;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

struct StreamWriter::Current {
  z_stream z{};
  std::unique_ptr<ParallelDeflate> blocks;  // in place of z, on the pool
  std::unique_ptr<WinZipAes256> aes;
  ~Current() {
    // z is set up only when blocks is null. If deflateInit2 failed, z has no state and deflateEnd
    // just returns an error.
    if (!blocks) deflateEnd(&z);
  }
};

StreamWriter::StreamWriter(Sink sink, unsigned deflate_threads) : sink_(std::move(sink)) {
  if (deflate_threads > 1) pool_ = std::make_unique<DeflatePool>(deflate_threads);
  buffer_.reserve(kBufferSize);
}

// Defined here, where Entry, Current and DeflatePool are complete. It does not call Close, so
// buffered bytes are dropped. current_ is destroyed before pool_, which its blocks refer to.
StreamWriter::~StreamWriter() = default;

void StreamWriter::Put(std::string_view bytes) {
  // Counts bytes as accepted, not as sent, so offset_ is the position in the package even while
  // bytes wait in the buffer. 5,000 bytes into an empty buffer send 4,096 and keep 904.
  offset_ += bytes.size();
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), kBufferSize - buffer_.size());
    buffer_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (buffer_.size() == kBufferSize) Flush();
  }
}

void StreamWriter::Flush() {
  if (buffer_.empty()) return;
  std::string out;
  // Emptied before the sink runs, so a sink that throws cannot be handed the same bytes again.
  out.swap(buffer_);
  buffer_.reserve(kBufferSize);
  sink_(out);
}

void StreamWriter::Emit(std::string_view bytes) {
  Entry& e = entries_.back();
  // Counter mode keeps the length, so the count holds with or without encryption.
  e.compressed += bytes.size();
  if (!current_->aes) {
    Put(bytes);
    return;
  }
  std::string scrambled(bytes);
  current_->aes->Encrypt(scrambled.data(), scrambled.size());
  Put(scrambled);
}

void StreamWriter::Deflate(const char* data, size_t size, bool finish) {
  z_stream& z = current_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  char out[kBufferSize];
  int rc = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    // A full output buffer may hide more output, hence another round. That round may find nothing
    // left and return Z_BUF_ERROR, which is no failure; when finishing, only Z_STREAM_END ends the
    // loop.
    rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("zip: deflate failed");
    Emit(std::string_view(out, sizeof out - z.avail_out));
  } while (z.avail_out == 0 || (finish && rc != Z_STREAM_END));
}

void StreamWriter::Begin(std::string_view name, std::string_view password) {
  if (closed_ || failed_) throw std::logic_error("zip: writer closed");
  try {
    // Must come before offset_ is read below: it still writes the previous entry's last data and
    // descriptor.
    EndEntry();
    if (entries_.size() >= kMaxEntries) throw std::length_error("zip package past 65,535 entries");
    if (name.size() > std::numeric_limits<uint16_t>::max()) throw std::length_error("zip entry name too long");
    Entry e;
    e.name = std::string(name);
    e.encrypted = !password.empty();
    e.flags = kDescriptorFlag | (e.encrypted ? kEncryptedFlag : 0) | (Ascii(name) ? 0 : kUtf8Flag);
    e.offset = offset_;
    Narrow(e.offset);
    const std::string extra = e.encrypted ? AesExtra() : std::string();
    std::string header;
    Le32(header, 0x04034b50);
    Le16(header, kVersion);
    Le16(header, e.flags);
    Le16(header, e.encrypted ? kAesMethod : kDeflated);
    Le32(header, 0);  // no time or date
    Le32(header, 0);  // crc, sizes: in the data descriptor
    Le32(header, 0);
    Le32(header, 0);
    Le16(header, static_cast<uint16_t>(name.size()));
    Le16(header, static_cast<uint16_t>(extra.size()));
    header += name;
    header += extra;
    entries_.push_back(std::move(e));
    Put(header);

    current_ = std::make_unique<Current>();
    if (pool_) {
      current_->blocks = std::make_unique<ParallelDeflate>(*pool_, [this](std::string_view bytes) { Emit(bytes); });
    } else if (deflateInit2(&current_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
               Z_OK) {
      current_.reset();
      throw std::runtime_error("zip: deflate setup failed");
    }
    if (entries_.back().encrypted) {
      const auto salt = WinZipAes256::NewSalt();
      current_->aes = std::make_unique<WinZipAes256>(password, salt);
      const auto& verifier = current_->aes->verifier();
      std::string preamble(reinterpret_cast<const char*>(salt.data()), salt.size());
      preamble.append(reinterpret_cast<const char*>(verifier.data()), verifier.size());
      // Put directly, since salt and verifier are stored unencrypted, but counted: with the code
      // at the end, encryption adds 16 + 2 + 10 = 28 bytes to the compressed size.
      entries_.back().compressed += preamble.size();
      Put(preamble);
    }
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void StreamWriter::Write(std::string_view data) {
  if (!current_ || failed_) throw std::logic_error("zip: no entry to write");
  try {
    Entry& e = entries_.back();
    e.size += data.size();
    if (current_->blocks) {
      current_->blocks->Write(data);
      Narrow(e.size);
      Narrow(offset_);
      return;
    }
    if (!e.encrypted) e.crc = static_cast<uint32_t>(crc32_z(e.crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    while (!data.empty()) {
      // zlib's avail_in is narrower than size_t, so input goes in pieces of at most 1 MiB.
      const size_t n = std::min<size_t>(data.size(), 1 << 20);
      Deflate(data.data(), n, false);
      data.remove_prefix(n);
    }
    Narrow(e.size);
    Narrow(offset_);
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void StreamWriter::EndEntry() {
  if (!current_) return;
  Entry& e = entries_.back();
  // Finishing releases the last deflated bytes through Emit, so it has to precede AuthCode, which
  // covers everything encrypted.
  if (current_->blocks) {
    const uint32_t crc = current_->blocks->Finish();
    if (!e.encrypted) e.crc = crc;
  } else {
    Deflate(nullptr, 0, true);
  }
  if (current_->aes) {
    const auto code = current_->aes->AuthCode();
    e.compressed += code.size();
    Put(std::string_view(reinterpret_cast<const char*>(code.data()), code.size()));
  }
  // From here Write refuses data until the next Begin, and a second EndEntry returns at once.
  current_.reset();
  std::string descriptor;
  Le32(descriptor, 0x08074b50);
  Le32(descriptor, e.encrypted ? 0 : e.crc);  // AE-2 carries no CRC
  Le32(descriptor, Narrow(e.compressed));
  Le32(descriptor, Narrow(e.size));
  Put(descriptor);
}

void StreamWriter::Close() {
  if (closed_ || failed_) return;
  try {
    EndEntry();
    // Taken after EndEntry, so the directory starts just past the last descriptor.
    const uint64_t start = offset_;
    for (const Entry& e : entries_) {
      const std::string extra = e.encrypted ? AesExtra() : std::string();
      std::string header;
      Le32(header, 0x02014b50);
      Le16(header, kVersion);
      Le16(header, kVersion);
      Le16(header, e.flags);
      Le16(header, e.encrypted ? kAesMethod : kDeflated);
      Le32(header, 0);
      Le32(header, e.encrypted ? 0 : e.crc);
      Le32(header, Narrow(e.compressed));
      Le32(header, Narrow(e.size));
      Le16(header, static_cast<uint16_t>(e.name.size()));
      Le16(header, static_cast<uint16_t>(extra.size()));
      Le16(header, 0);  // comment
      Le16(header, 0);  // disk
      Le16(header, 0);  // internal attributes
      Le32(header, 0);  // external attributes
      Le32(header, Narrow(e.offset));
      header += e.name;
      header += extra;
      Put(header);
    }
    std::string end;
    Le32(end, 0x06054b50);
    Le16(end, 0);
    Le16(end, 0);
    // The cast loses nothing, as Begin refuses an entry beyond 65,535.
    Le16(end, static_cast<uint16_t>(entries_.size()));
    Le16(end, static_cast<uint16_t>(entries_.size()));
    Le32(end, Narrow(offset_ - start));
    Le32(end, Narrow(start));
    Le16(end, 0);
    Put(end);
    Flush();
    // Set only once the sink has taken the final bytes; a repeated Close then returns early.
    closed_ = true;
  } catch (...) {
    failed_ = true;
    throw;
  }
}

}  // namespace zipio
