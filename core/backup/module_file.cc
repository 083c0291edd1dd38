/*
 * Turns table rows and layouts into JSON and back, and writes and reads the files that hold them.
 * Going out, values take their stored form in ValueToJson, and ModuleFileWriter gathers pages in a
 * buffer that Flush hashes and writes. Coming in, ModuleFileReader hands over one page at a time,
 * and RowFromJson types its rows by a layout. Writer and reader share a line format: "[" alone,
 * one page per line, "]" alone. Close alone writes that last line, so the reader can tell a file
 * cut short from a finished one.
 */
#include "core/backup/module_file.h"

#include <fcntl.h>
#include <errno.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/monotonic_resource.hpp>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

#include "lib/crypto/hex.h"
#include "lib/entity/table.h"
#include "lib/util/time_text.h"

namespace backup::logic {

// The column type matters only for strings, where it tells bytes from text: the bytes 00 ff 10 in
// a kBytes column become "00ff10". A value that matches none of the alternatives tested here
// becomes null.
json::value ValueToJson(const entity::Value& v, entity::ColumnType type) {
  if (const auto* text = std::get_if<std::string>(&v)) {
    if (type == entity::ColumnType::kBytes) return json::value(crypto::HexLower(*text));
    return json::value(*text);
  }
  if (const auto* b = std::get_if<bool>(&v)) return json::value(*b);
  if (const auto* i = std::get_if<int64_t>(&v)) return json::value(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return json::value(*u);
  if (const auto* d = std::get_if<double>(&v)) return json::value(*d);
  if (const auto* t = std::get_if<entity::Time>(&v)) return json::value(util::timex::FormatRFC3339(*t));
  return nullptr;
}

namespace {

[[noreturn]] void Mismatch(const entity::Column& column) {
  throw std::runtime_error("备份文件列[" + column.name + "]的值类型不符");
}

// The inverse of ValueToJson: the column type decides how the JSON is read, since times and bytes
// both arrive as strings. Null is taken before the type is looked at, so a column's not_null is
// not enforced here.
entity::Value ValueFromJson(const json::value& v, const entity::Column& column) {
  using entity::ColumnType;
  if (v.is_null()) return std::monostate{};
  switch (column.type) {
    case ColumnType::kBool:
      if (!v.is_bool()) Mismatch(column);
      return v.get_bool();
    case ColumnType::kInt8:
    case ColumnType::kInt32:
    case ColumnType::kInt64:
      if (v.is_int64()) return v.get_int64();
      if (v.is_uint64()) return static_cast<int64_t>(v.get_uint64());
      Mismatch(column);
    case ColumnType::kUint64:
      if (v.is_uint64()) return v.get_uint64();
      // A number's JSON kind can depend on its size and not on its column, so a small unsigned
      // value such as 5 may arrive as int64; only a negative one is refused.
      if (v.is_int64() && v.get_int64() >= 0) return static_cast<uint64_t>(v.get_int64());
      Mismatch(column);
    case ColumnType::kDouble:
      // Any number will do, because a whole double such as 3.0 may come back from the text as an
      // integer.
      if (v.is_number()) return v.to_number<double>();
      Mismatch(column);
    case ColumnType::kTime:
      if (!v.is_string()) Mismatch(column);
      return util::timex::ParseRFC3339(v.get_string());
    case ColumnType::kBytes:
      if (!v.is_string()) Mismatch(column);
      return crypto::HexDecode(v.get_string());
    case ColumnType::kText:
    case ColumnType::kJson:
      if (!v.is_string()) Mismatch(column);
      return std::string(v.get_string());
  }
  Mismatch(column);
}

}  // namespace

json::object RowToJson(const entity::Row& row, const entity::TableDesc& layout) {
  json::object out;
  // Assigning by name means that of two columns with the same name the last one stands;
  // TableRowsWriter follows the same rule to produce the same text.
  for (const auto& column : layout.columns) out[column.name] = ValueToJson(row.Get(column.name), column.type);
  return out;
}

void CheckRowJson(const json::object& doc, const entity::TableDesc& layout) {
  for (const auto& column : layout.columns) {
    const auto* v = doc.if_contains(column.name);
    if (!v) continue;
    // Text is taken as it stands: checking it needs no copy.
    const bool text = column.type == entity::ColumnType::kText || column.type == entity::ColumnType::kJson;
    if (!text) {
      // The converted value is dropped: running the conversion is the check, so this and
      // RowFromJson cannot come to disagree about what is valid.
      ValueFromJson(*v, column);
    } else if (!v->is_null() && !v->is_string()) {
      Mismatch(column);
    }
  }
}

entity::Row RowFromJson(const json::object& doc, const entity::TableDesc& layout) {
  entity::Row row;
  for (const auto& column : layout.columns) {
    // A member missing from the document leaves its column unset, while a null member sets it to
    // an empty value.
    if (const auto* v = doc.if_contains(column.name)) row.Set(column.name, ValueFromJson(*v, column));
  }
  return row;
}

// LayoutFromJson requires each member written here under the same name, so the two must change
// together. Both enums are stored as numbers: renumbering their enumerators would change what
// existing manifests mean.
json::object LayoutToJson(const entity::TableDesc& layout) {
  json::array columns;
  for (const auto& c : layout.columns) {
    columns.push_back(json::object{{"name", c.name},
                                   {"type", static_cast<int64_t>(c.type)},
                                   {"size", c.size},
                                   {"notNull", c.not_null},
                                   {"primaryKey", c.primary_key},
                                   {"autoIncrement", c.auto_increment},
                                   {"comment", c.comment},
                                   {"jsonKey", c.json_key},
                                   {"fillOnInsert", c.fill_on_insert},
                                   {"fillOnUpdate", c.fill_on_update},
                                   {"member", c.member},
                                   {"valueKind", static_cast<int64_t>(c.value_kind)},
                                   {"omitEmpty", c.omit_empty}});
  }
  json::array indexes;
  for (const auto& i : layout.indexes) {
    json::array keys;
    for (const auto& k : i.columns) keys.push_back(json::object{{"name", k.name}, {"descending", k.descending}});
    indexes.push_back(
        json::object{{"name", i.name}, {"unique", i.unique}, {"columns", std::move(keys)}, {"skipsEmpty", i.skips_empty}});
  }
  return json::object{{"name", layout.name},
                      {"columns", std::move(columns)},
                      {"indexes", std::move(indexes)},
                      {"ownedIndexPrefix", layout.owned_index_prefix}};
}

namespace {

// Throws a plain message about the key; LayoutFromJson catches it, like the errors of the as_
// accessors for a wrong kind, and puts its own prefix before it.
const json::value& Member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v) throw std::runtime_error("缺少" + std::string(key));
  return *v;
}
std::string TextOf(const json::object& o, std::string_view key) { return std::string(Member(o, key).as_string()); }
bool BoolOf(const json::object& o, std::string_view key) { return Member(o, key).as_bool(); }
// Accepts 0 to max, both included. The callers cast the result to an enum or an int, so the range
// has to be checked before that.
int64_t IntOf(const json::object& o, std::string_view key, int64_t max) {
  const int64_t v = Member(o, key).as_int64();
  if (v < 0 || v > max) throw std::runtime_error(std::string(key) + "越界");
  return v;
}

}  // namespace

entity::TableDesc LayoutFromJson(const json::value& value) {
  try {
    const json::object& doc = value.as_object();
    entity::TableDesc out;
    out.name = TextOf(doc, "name");
    out.owned_index_prefix = TextOf(doc, "ownedIndexPrefix");
    for (const auto& v : Member(doc, "columns").as_array()) {
      const json::object& o = v.as_object();
      entity::Column c;
      c.name = TextOf(o, "name");
      // The bound is the number of kBytes: an enumerator placed after it would be written by
      // LayoutToJson but refused here until the bound moved too. The same holds for kJsonObject
      // below.
      c.type = static_cast<entity::ColumnType>(IntOf(o, "type", static_cast<int64_t>(entity::ColumnType::kBytes)));
      // At most 1048576, which fits an int, so the cast loses nothing.
      c.size = static_cast<int>(IntOf(o, "size", 1 << 20));
      c.not_null = BoolOf(o, "notNull");
      c.primary_key = BoolOf(o, "primaryKey");
      c.auto_increment = BoolOf(o, "autoIncrement");
      c.comment = TextOf(o, "comment");
      c.json_key = TextOf(o, "jsonKey");
      c.fill_on_insert = BoolOf(o, "fillOnInsert");
      c.fill_on_update = BoolOf(o, "fillOnUpdate");
      c.member = TextOf(o, "member");
      c.value_kind =
          static_cast<entity::ValueKind>(IntOf(o, "valueKind", static_cast<int64_t>(entity::ValueKind::kJsonObject)));
      c.omit_empty = BoolOf(o, "omitEmpty");
      out.columns.push_back(std::move(c));
    }
    for (const auto& v : Member(doc, "indexes").as_array()) {
      const json::object& o = v.as_object();
      entity::Index i;
      i.name = TextOf(o, "name");
      i.unique = BoolOf(o, "unique");
      i.skips_empty = BoolOf(o, "skipsEmpty");
      for (const auto& k : Member(o, "columns").as_array()) {
        i.columns.push_back({TextOf(k.as_object(), "name"), BoolOf(k.as_object(), "descending")});
      }
      out.indexes.push_back(std::move(i));
    }
    return out;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("备份清单的表结构有误: ") + e.what());
  }
}

std::string CredentialCheck(const std::string& credential_key) {
  if (credential_key.empty()) return "";
  unsigned char key[SHA256_DIGEST_LENGTH];
  // The leading line ties the derived key to this one use, so it differs from a plain SHA-256 of
  // the setting. Changing it or the fixed text below would make the values in existing backups
  // stop matching.
  const std::string derive = "backup credential check\n" + credential_key;
  SHA256(reinterpret_cast<const unsigned char*>(derive.data()), derive.size(), key);
  static constexpr std::string_view kText = "the credential key of this backup";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(kText.data()), kText.size(), mac, &size);
  return crypto::HexLower(mac, size);
}

std::string FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("打开备份文件失败: " + path);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and fails the stream, yet its bytes count: a file of
    // 70000 bytes arrives as 65536 and then 4464.
    if (in.gcount() > 0) EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  // Reaching the end sets the eof and fail bits but not bad, so bad alone marks a real read error.
  if (in.bad()) throw std::runtime_error("读取备份文件失败: " + path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(md.get(), digest, &size);
  return crypto::HexLower(digest, size);
}

void MakePrivateFolder(const std::string& folder) {
  // Each level made here is the owner's alone; levels that stood before keep their modes.
  std::filesystem::path made;
  // The path is built up part by part: "/a/b" is tried as "/", "/a" and then "/a/b".
  // create_directory answers true only for a level it has just made.
  for (const auto& part : std::filesystem::path(folder)) {
    made /= part;
    if (std::filesystem::create_directory(made)) {
      std::filesystem::permissions(made, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
  }
}

void WritePrivateFile(const std::string& path, const std::string& content) {
  { std::ofstream touch(path, std::ios::binary | std::ios::trunc); }
  // The mode is narrowed while the file is still empty, before any content goes in. Replacing it
  // also takes away wider rights left on a file that stood there before.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, std::filesystem::perm_options::replace);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Without the flush a refused write could stay hidden in the stream's buffer until the
  // destructor, which reports nothing.
  out.flush();
  if (!out) throw std::runtime_error("写入备份文件失败: " + path);
}

namespace {

// What the writer gathers before it hashes and writes: large enough that each write is
// worth its call, small beside what a backup may hold.
constexpr size_t kFlushAt = size_t{1} << 20;

}  // namespace

ModuleFileWriter::ModuleFileWriter(std::string path) : path_(std::move(path)), digest_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  // A backup holds every user's password hash: the file is the owner's alone.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0 || !digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("创建备份文件失败: " + path_);
  }
  // A quarter more than the flush mark leaves room for the row or page that crosses it; a larger
  // one just makes the buffer grow.
  buffer_.reserve(kFlushAt + (kFlushAt >> 2));
  buffer_ = "[\n";
}

// Closes the descriptor without flushing: a writer dropped before Close leaves a file without its
// "]" line, which ModuleFileReader does not accept as complete.
ModuleFileWriter::~ModuleFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

// Hashes the whole buffer once, then writes until nothing is left, since write may take only part
// of it or be interrupted by a signal. Clearing comes last and keeps the capacity for the next
// round.
void ModuleFileWriter::Flush() {
  EVP_DigestUpdate(digest_.get(), buffer_.data(), buffer_.size());
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("写入备份文件失败: " + path_);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  buffer_.clear();
}

void ModuleFileWriter::Page(const std::string& table, json::array docs) {
  if (!first_) buffer_ += ",\n";
  first_ = false;
  // Counted before docs is moved into the object below, which leaves it without its rows.
  const auto n = static_cast<int64_t>(docs.size());
  json::AppendMarshal(buffer_, json::object{{"table", table}, {"rows", std::move(docs)}});
  counts_[table] += n;
  if (buffer_.size() >= kFlushAt) Flush();
}

// The text of Page's object, its members in key order: "rows" before "table".
void ModuleFileWriter::OpenPage(const std::string& table) {
  if (!first_) buffer_ += ",\n";
  first_ = false;
  buffer_ += "{\"rows\":[";
  table_ = table;
  // The pointer into the map stays valid while other tables are added, as std::map does not move
  // its elements.
  page_rows_ = &counts_[table];
  page_start_ = *page_rows_;
}

// Valid only between OpenPage and ClosePage. It flushes before handing out the buffer, so the
// caller's text is never cut off midway and a row larger than the mark simply goes out with the
// next flush.
std::string& ModuleFileWriter::NextRow() {
  if (buffer_.size() >= kFlushAt) Flush();
  // The count runs across all pages of a table, so the page's first row is known by comparison:
  // opened at 200, the first row sees 200 and gets no comma, the next sees 201 and does.
  if (*page_rows_ != page_start_) buffer_ += ',';
  ++*page_rows_;
  return buffer_;
}

void ModuleFileWriter::ClosePage() {
  buffer_ += "],\"table\":";
  json::AppendQuoted(buffer_, table_);
  buffer_ += '}';
  page_rows_ = nullptr;
}

void ModuleFileWriter::Close() {
  buffer_ += "\n]\n";
  Flush();
  // The member is cleared before the close is checked, so the destructor does not close the
  // descriptor again if this throws. The hash is set only after a successful close.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) throw std::runtime_error("写入备份文件失败: " + path_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest_.get(), digest, &size);
  sha256_ = crypto::HexLower(digest, size);
}

ModuleFileReader::ModuleFileReader(const std::string& path) : path_(path), in_(path, std::ios::binary) {
  std::string head;
  // An empty or unreadable file fails here too, as no first line can be read.
  if (!in_ || !std::getline(in_, head) || head != "[") throw std::runtime_error("备份文件格式错误: " + path_);
}

bool ModuleFileReader::Next(FilePage& page) {
  std::string line;
  while (std::getline(in_, line)) {
    if (line == "]") return false;
    // A file without pages has an empty line between its brackets.
    if (line.empty()) continue;
    // The writer puts ",\n" before the next page, so the comma ends the line of the page before
    // it.
    if (line.back() == ',') line.pop_back();
    // Each page in a pool of its own: its values are freed at once when the next replaces it.
    json::value v = json::Parse(line, boost::json::make_shared_resource<boost::json::monotonic_resource>());
    const json::object* doc = v.if_object();
    const json::value* table = doc ? doc->if_contains("table") : nullptr;
    const json::value* rows = doc ? doc->if_contains("rows") : nullptr;
    if (!table || !table->is_string() || !rows || !rows->is_array()) {
      throw std::runtime_error("备份文件格式错误: " + path_);
    }
    page.table = std::string(table->get_string());
    // Move-assigning would copy the rows into the old page's pool: the page takes the new one.
    std::destroy_at(&page.rows);
    std::construct_at(&page.rows, std::move(v.as_object()["rows"].as_array()));
    return true;
  }
  // The lines ran out before "]" was seen.
  throw std::runtime_error("备份文件不完整: " + path_);
}

}  // namespace backup::logic
