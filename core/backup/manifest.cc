/*
 * Ties a backup folder's contents to a key. HashFolder walks the folder into a path-to-hash map,
 * SignManifest stores that map in the manifest and signs the result, and on restore SignatureHolds
 * and CheckFiles undo the two steps. CheckFiles alone shows only that folder and list agree; the
 * signature is what binds the list to the key.
 */
#include "core/backup/manifest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "core/backup/module_file.h"
#include "lib/crypto/hex.h"
#include "lib/json/fields.h"

namespace backup::logic {

namespace fs = std::filesystem;

namespace {

// Returns 32 raw bytes, which may include zeros, so the string is built with an explicit size and
// hex-encoded before it goes into JSON.
std::string Hmac(const std::string& key, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &size);
  return std::string(reinterpret_cast<const char*>(mac), size);
}

// What is signed: the manifest as the service writes it, without its signature. A parsed
// manifest marshals to the same text, so what a restore reads is what was signed.
std::string Signed(json::object manifest) {
  // The parameter is a copy, so the caller's manifest keeps its signature.
  manifest.erase("signature");
  return json::Marshal(manifest);
}

void Walk(const fs::path& root, const fs::path& folder, const FileHashes& known, FileHashes& out) {
  std::vector<fs::directory_entry> entries(fs::directory_iterator(folder), fs::directory_iterator{});
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries) {
    const fs::file_status st = e.symlink_status();
    const std::string rel = e.path().lexically_relative(root).generic_string();
    if (fs::is_directory(st)) {
      Walk(root, e.path(), known, out);
    } else if (fs::is_regular_file(st)) {
      // The manifest cannot list its own hash, since writing it would change the file. The
      // comparison uses the path from the root, so "sub/log.json" is still hashed.
      if (rel == kManifestFile || rel == "log.json") continue;
      const auto hashed = known.find(rel);
      out[rel] = hashed != known.end() ? hashed->second : FileSha256(e.path().string());
    } else {
      throw std::runtime_error("备份文件夹含有不是文件的项[" + rel + "]");
    }
  }
}

}  // namespace

// The fixed label keeps this key distinct from the credential key itself; changing either one
// invalidates every signature made before.
std::string ManifestKey(const std::string& credential_key) {
  return Hmac(credential_key, "backup manifest signature");
}

FileHashes HashFolder(const std::string& folder) { return HashFolder(folder, {}); }

FileHashes HashFolder(const std::string& folder, const FileHashes& known) {
  FileHashes out;
  Walk(fs::path(folder), fs::path(folder), known, out);
  return out;
}

void SignManifest(json::object& manifest, const FileHashes& files, const std::string& key) {
  json::object listed;
  for (const auto& [path, sha] : files) listed[path] = sha;
  manifest["files"] = std::move(listed);
  // The file list must already be in place here, because any later change to the manifest breaks
  // the signature.
  manifest.erase("signature");
  manifest["signature"] = crypto::HexLower(Hmac(key, Signed(manifest)));
}

bool SignatureHolds(const json::object& manifest, const std::string& key) {
  const std::string given = json::TextAt(manifest, "signature");
  const std::string wanted = crypto::HexLower(Hmac(key, Signed(manifest)));
  // Sizes are compared first because CRYPTO_memcmp reads wanted.size() bytes from both sides, in a
  // time that does not depend on where they differ.
  return given.size() == wanted.size() && CRYPTO_memcmp(given.data(), wanted.data(), wanted.size()) == 0;
}

void CheckFiles(const json::object& manifest, const FileHashes& found) {
  const json::value* files = manifest.if_contains("files");
  if (!files || !files->is_object()) throw std::runtime_error("备份清单缺少文件列表");
  const json::object& listed = files->get_object();
  // This pass finds added and changed files, the next one missing files. With a and b listed but a
  // and c found, c is reported and b is never reached.
  for (const auto& [path, sha] : found) {
    const json::value* want = listed.if_contains(path);
    if (!want) throw std::runtime_error("备份文件[" + path + "]不在清单中");
    if (!want->is_string() || want->get_string() != sha) throw std::runtime_error("备份文件[" + path + "]已被修改");
  }
  for (const auto& member : listed) {
    if (found.count(std::string(member.key())) == 0) {
      throw std::runtime_error("备份文件[" + std::string(member.key()) + "]缺失");
    }
  }
}

}  // namespace backup::logic
