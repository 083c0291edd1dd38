// Whether a restore believes a backup folder: the signature of its manifest under this
// deployment's key and every file as the manifest lists it, checked before anything is
// written. Anyone may register a project and be its root, so a genuine package still
// passes the rights of its restore's caller (restore_rights.h).
#include <stdexcept>
#include <string>

#include "core/backup/logic_impl.h"
#include "core/backup/manifest.h"
#include "core/backup/module_file.h"
#include "lib/json/fields.h"

namespace backup::logic {

int64_t Backup::CheckTrust(const json::object& manifest, const std::string& folder, const Caller& caller,
                           const ImportGrants& grants, FileHashes& hashed) const {
  const json::value* version = manifest.if_contains("format");
  const int64_t format = version && version->is_int64() ? version->get_int64() : 0;
  if (format != kFirstFormat && format != kSignedFormat) {
    throw std::runtime_error("备份格式版本[" + (version ? json::Marshal(*version) : std::string("无")) + "]无法还原");
  }
  if (json::TextAt(manifest, "credentialCheck") != deps_.credential_check) {
    throw std::runtime_error("备份的凭据密钥(CredentialKey)与本服务的不同，无法还原");
  }
  const bool foreign = grants.foreign && !settings_.root_user.empty() && caller.user_id == settings_.root_user;
  if (format == kFirstFormat) {
    if (!foreign) throw std::runtime_error("备份格式版本[1]没有签名，只有root用户以foreign还原");
    return format;
  }
  if (!foreign && !SignatureHolds(manifest, deps_.manifest_key)) {
    throw std::runtime_error("备份清单的签名不符：备份不是本部署所做，或已被修改");
  }
  hashed = HashFolder(folder);
  CheckFiles(manifest, hashed);
  return format;
}

}  // namespace backup::logic
