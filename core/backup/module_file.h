// The module files of a backup folder: "mongo/<part>.json", a JSON array of pages
// ({"table", "rows"}) one per line, written as the snapshot reads them and read back page
// by page, so no module is held whole in memory; rows in their stored form (times as
// RFC 3339 text, bytes as hexadecimal). Beside them "mongo/manifest.json" says what the
// folder holds (manifest.h).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/entity/row.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;


namespace backup::logic {

// The first format of a backup folder: a manifest without file list or signature, and the
// whole file server under "fileServer" (manifest.h has the format written today).
inline constexpr int64_t kFirstFormat = 1;

// A column's value in its stored form, as a module file holds it.
json::value ValueToJson(const entity::Value& v, entity::ColumnType type);
json::object RowToJson(const entity::Row& row, const entity::TableDesc& layout);
// Columns the layout lacks are left out; a value of the wrong kind throws.
entity::Row RowFromJson(const json::object& doc, const entity::TableDesc& layout);
// Throws where RowFromJson would, without building the row.
void CheckRowJson(const json::object& doc, const entity::TableDesc& layout);

// A table's layout in the manifest, so a restore creates the tables the backup held
// (the record tables of models the project no longer has among them). A text that is no
// layout throws.
json::object LayoutToJson(const entity::TableDesc& layout);
entity::TableDesc LayoutFromJson(const json::value& doc);

// A folder (and its parents) and a file that only the service's user may read: a backup
// holds every user's password hash.
void MakePrivateFolder(const std::string& folder);
void WritePrivateFile(const std::string& path, const std::string& content);

// A value that tells one credential key setting from another without revealing it: the
// HMAC-SHA-256 of a fixed text under a key derived from the setting, in hexadecimal; ""
// without a key. A backup carries it, so a restore under another key is refused.
std::string CredentialCheck(const std::string& credential_key);

// The lower-case hexadecimal SHA-256 of a file's bytes.
std::string FileSha256(const std::string& path);

// Writes a module file through a buffer of its own, hashing the bytes as they go out, so
// the file is never read back to be hashed.
class ModuleFileWriter {
 public:
  // Creates the file (0600).
  explicit ModuleFileWriter(std::string path);
  ~ModuleFileWriter();
  ModuleFileWriter(const ModuleFileWriter&) = delete;
  ModuleFileWriter& operator=(const ModuleFileWriter&) = delete;

  // A page of documents as another service answered them (a remote part's).
  void Page(const std::string& table, json::array docs);
  // A page written row by row as the rows are read: OpenPage, each row's JSON text
  // appended to what NextRow answers, then ClosePage. The text is the one Page writes.
  void OpenPage(const std::string& table);
  std::string& NextRow();
  void ClosePage();
  // Ends the array and flushes; throws when the disk refused a write.
  void Close();
  // The rows written, by table.
  const std::map<std::string, int64_t>& counts() const { return counts_; }
  // The lower-case hexadecimal SHA-256 of the file, once closed.
  const std::string& sha256() const { return sha256_; }

 private:
  void Flush();

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest_;
  bool first_ = true;
  std::string table_;         // of the open page
  int64_t* page_rows_ = nullptr;  // the table's count, null between pages
  int64_t page_start_ = 0;        // the count when the page opened
  std::map<std::string, int64_t> counts_;
  std::string sha256_;
};

struct FilePage {
  std::string table;
  json::array rows;
};

class ModuleFileReader {
 public:
  explicit ModuleFileReader(const std::string& path);
  // The next page; false at the end. A line that is no page throws.
  bool Next(FilePage& page);

 private:
  std::string path_;
  std::ifstream in_;
};

}  // namespace backup::logic
