// The manifest of a backup folder ("mongo/manifest.json"), written last: what the folder
// holds, every file with its SHA-256, and a signature under a key that only services of the
// same `CredentialKey` hold. A restore believes a folder only when the signature holds and
// every file is as listed, so a package edited outside the service is refused before
// anything is written.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/json/json.h"

namespace backup::logic {

// The format written today; the first one had no file list and no signature.
inline constexpr int64_t kSignedFormat = 2;
inline constexpr const char* kManifestFile = "mongo/manifest.json";

// The key that signs manifests, derived from the `CredentialKey` setting for this use
// alone (raw bytes; never written anywhere).
std::string ManifestKey(const std::string& credential_key);

// The files of a folder below it ("/" between parts) with their SHA-256, the manifest
// itself and an uploaded package's own "log.json" at the top left out. Throws for an entry
// that is neither a file nor a folder (a link).
using FileHashes = std::map<std::string, std::string>;
FileHashes HashFolder(const std::string& folder);
// The same, the files of `known` taken with the hashes it gives instead of read again
// (files the caller hashed as it wrote them).
FileHashes HashFolder(const std::string& folder, const FileHashes& known);

// Adds "files" (when `files` is given) and "signature" to the manifest.
void SignManifest(json::object& manifest, const FileHashes& files, const std::string& key);
// Whether the manifest's signature is the one `key` makes.
bool SignatureHolds(const json::object& manifest, const std::string& key);
// Throws naming the first file of the folder that the manifest's list does not hold as it
// is (changed, missing or added).
void CheckFiles(const json::object& manifest, const FileHashes& found);

}  // namespace backup::logic
