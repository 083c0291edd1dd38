#include "lib/zip/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>


namespace zipio {

namespace {

constexpr uint8_t kUnixHost = 3;

[[noreturn]] void Refuse(std::string_view entry, std::string_view rule) {
  throw Refused(entry.empty() ? std::string(rule) : "[" + std::string(entry) + "] " + std::string(rule));
}

// The rule a name breaks, or null.
const char* NameFault(std::string_view name, size_t limit) {
  if (name.empty()) return "empty name";
  if (name.size() > limit) return "name too long";
  if (name.front() == '/') return "absolute name";
  if (name.size() >= 2 && name[1] == ':') return "drive prefix";
  for (unsigned char ch : name) {
    if (ch == '\\') return "backslash in name";
    if (ch < 0x20 || ch == 0x7f) return "control character in name";
  }
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return "empty, \".\" or \"..\" segment";
    start = end + 1;
  }
  return nullptr;
}

// Raw inflate of the decrypted data of a WinZip AES entry.
class Inflater {
 public:
  explicit Inflater(bool on) : on_(on) {
    if (on_ && inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw std::runtime_error("zip: inflate setup failed");
  }
  ~Inflater() {
    if (on_) inflateEnd(&z_);
  }
  bool on() const { return on_; }
  bool ended() const { return ended_; }
  template <class Take>
  bool Feed(const char* data, size_t size, const Take& take) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(size);
    char out[65536];
    while (z_.avail_in > 0 && !ended_) {
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = sizeof out;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) return false;
      take(out, sizeof out - z_.avail_out);
      ended_ = rc == Z_STREAM_END;
    }
    return z_.avail_in == 0 || ended_;
  }

 private:
  bool on_;
  bool ended_ = false;
  z_stream z_{};
};

}  // namespace

struct Package::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
  }
};

Package::Package(std::string bytes, std::string_view password, const Limits& limits)
    : bytes_(std::move(bytes)), password_(password), limits_(limits), archive_(std::make_unique<Archive>()) {
  if (bytes_.size() > limits_.package_bytes) Refuse("", "package larger than the limit");
  zip_error_t error;
  zip_error_init(&error);
  Open(zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error), &error);
}

Package::Package(const FileStretch& file, std::string_view password, const Limits& limits, NameDecoder decode)
    : password_(password), limits_(limits), decode_(std::move(decode)), archive_(std::make_unique<Archive>()) {
  if (file.size > limits_.package_bytes) Refuse("", "package larger than the limit");
  if (file.size > static_cast<uint64_t>(std::numeric_limits<zip_int64_t>::max())) Refuse("", "package larger than the limit");
  zip_error_t error;
  zip_error_init(&error);
  const int fd = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (stream == nullptr) {
    if (fd >= 0) ::close(fd);
    zip_error_fini(&error);
    throw std::system_error(errno, std::generic_category(), "zip: package file");
  }
  zip_source_t* source = zip_source_filep_create(stream, file.offset, static_cast<zip_int64_t>(file.size), &error);
  if (source == nullptr) std::fclose(stream);
  Open(source, &error);
}

void Package::Open(zip_source_t* source, zip_error_t* error) {
  if (source != nullptr) {
    archive_->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, error);
    if (archive_->zip == nullptr && zip_error_code_zip(error) == ZIP_ER_EXISTS && !limits_.repeatable.empty()) {
      // The consistency pass refuses every repeated name; the names are checked below,
      // where only the repeatable one may come again.
      zip_error_fini(error);
      zip_error_init(error);
      archive_->zip = zip_open_from_source(source, ZIP_RDONLY, error);
    }
    if (archive_->zip == nullptr) zip_source_free(source);
  }
  if (archive_->zip == nullptr) {
    const std::string why = zip_error_strerror(error);
    zip_error_fini(error);
    Refuse("", "not a readable zip package: " + why);
  }
  zip_error_fini(error);

  const zip_int64_t count = zip_get_num_entries(archive_->zip, 0);
  if (count < 0 || static_cast<uint64_t>(count) > limits_.entries) Refuse("", "too many entries");
  std::set<std::string, std::less<>> files, folders, implied;  // folders: the folder entries
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_->zip, i, decode_ ? ZIP_FL_ENC_RAW : ZIP_FL_ENC_GUESS, &st) != 0 ||
        (st.valid & ZIP_STAT_NAME) == 0) {
      Refuse("#" + std::to_string(i), "unreadable entry");
    }
    std::string name = st.name;
    if (decode_) name = decode_(name);
    const bool folder = !name.empty() && name.back() == '/';
    if (folder) name.pop_back();
    if (const char* fault = NameFault(name, limits_.name_bytes)) Refuse(st.name, fault);

    zip_uint8_t host = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_->zip, i, 0, &host, &attributes) != 0) {
      Refuse(name, "unreadable attributes");
    }
    // Unix modes name the entry's type; an entry without one is a file, or a folder by its name.
    const mode_t type = host == kUnixHost ? (attributes >> 16) & S_IFMT : 0;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) Refuse(name, "neither a file nor a folder");
    if ((type == S_IFDIR) != folder && type != 0) Refuse(name, "a folder's mode on a file, or a file's on a folder");
    const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    const bool aes = encrypted && (st.encryption_method == ZIP_EM_AES_128 || st.encryption_method == ZIP_EM_AES_192 ||
                                   st.encryption_method == ZIP_EM_AES_256);
    if (!folder && !password_.empty() && !aes) Refuse(name, "not WinZip AES encrypted under a password");
    if (password_.empty() && encrypted) Refuse(name, "encrypted, and no password given");

    if (!folder && name == limits_.repeatable && files.contains(name)) {
      // The later entry of the repeatable name stands in place of the earlier.
      std::erase_if(entries_, [&](const Entry& e) { return e.name == name; });
    } else if (files.contains(name) || folders.contains(name) || (!folder && implied.contains(name))) {
      Refuse(name, "two entries on one path");
    }
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      if (files.contains(std::string_view(name).substr(0, slash))) Refuse(name, "two entries on one path");
      implied.insert(name.substr(0, slash));
    }
    (folder ? folders : files).insert(name);
    if (aes && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) Refuse(name, "unknown method");
    entries_.push_back({i, std::move(name), folder, (st.valid & ZIP_STAT_SIZE) ? st.size : 0, aes,
                        static_cast<int32_t>(st.comp_method), (st.valid & ZIP_STAT_CRC) ? st.crc : 0});
  }
}

Package::~Package() = default;

const Entry* Package::Find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (!e.folder && e.name == name) return &e;
  }
  return nullptr;
}

void Package::Read(const Entry& entry, const std::function<void(std::string_view piece)>& sink) {
  const zip_flags_t flags = entry.aes ? ZIP_FL_COMPRESSED : 0;
  zip_file_t* file = password_.empty() ? zip_fopen_index(archive_->zip, entry.index, flags)
                                       : zip_fopen_index_encrypted(archive_->zip, entry.index, flags, password_.c_str());
  if (file == nullptr) Refuse(entry.name, std::string("cannot be opened: ") + zip_strerror(archive_->zip));
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{file};

  uint64_t read = 0;
  uLong crc = crc32(0, nullptr, 0);
  const auto take = [&](const char* data, size_t n) {
    read += n;
    unpacked_ += n;
    if (read > entry.size) Refuse(entry.name, "content longer than declared");
    if (unpacked_ > limits_.unpacked_bytes) Refuse(entry.name, "unpacked total larger than the limit");
    if (entry.aes && entry.crc != 0) crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
    sink(std::string_view(data, n));
  };
  Inflater inflater(entry.aes && entry.method == ZIP_CM_DEFLATE);
  char buffer[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) Refuse(entry.name, std::string("broken content: ") + zip_file_strerror(file));
    if (n == 0) break;
    if (inflater.on()) {
      if (!inflater.Feed(buffer, static_cast<size_t>(n), take)) Refuse(entry.name, "broken deflate data");
    } else {
      take(buffer, static_cast<size_t>(n));
    }
  }
  if (inflater.on() && !inflater.ended()) Refuse(entry.name, "deflate data cut short");
  if (read != entry.size) Refuse(entry.name, "content shorter than declared");
  // AE-1 keeps the CRC; AE-2 stores 0 and relies on the authentication code.
  if (entry.aes && entry.crc != 0 && crc != entry.crc) Refuse(entry.name, "CRC error");
}

}  // namespace zipio
