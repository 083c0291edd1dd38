// The manifest of a backup folder as an uploaded package brings it: its signature and file
// list are read without a failure other than a refusal, and a manifest the service signs
// keeps its signature through the file it is written to and read back from, with its own
// list of files holding.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/backup/manifest.h"
#include "fuzz/check.h"
#include "fuzz/quiet_log.h"
#include "lib/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLog();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  json::value value;
  try {
    value = json::Parse(input);
  } catch (const std::exception&) {
    return 0;
  }
  if (!value.is_object()) return 0;
  json::object manifest = value.as_object();
  const std::string key = backup::logic::ManifestKey("fuzz credential key");
  backup::logic::SignatureHolds(manifest, key);
  try {
    backup::logic::CheckFiles(manifest, {});
  } catch (const std::runtime_error&) {
  }
  // The files the manifest names, taken as they are listed.
  backup::logic::FileHashes files;
  if (const json::value* listed = manifest.if_contains("files"); listed && listed->is_object()) {
    for (const auto& member : listed->get_object()) {
      if (member.value().is_string()) files[std::string(member.key())] = std::string(member.value().get_string());
    }
  }
  backup::logic::SignManifest(manifest, files, key);
  const std::string text = json::Marshal(manifest);
  const json::object read = json::Parse(text).as_object();
  fuzz::Check(backup::logic::SignatureHolds(read, key), "signature read back", text);
  fuzz::Check(!backup::logic::SignatureHolds(read, backup::logic::ManifestKey("another key")), "another key", text);
  try {
    backup::logic::CheckFiles(read, files);
  } catch (const std::exception& e) {
    fuzz::Check(false, "own file list", text + " " + e.what());
  }
  return 0;
}
