// The client settings completed from the configuration tree's section "App.API" after the
// platform settings document joined the tree: the section fills what the given settings
// leave empty, without overriding what they hold.
#pragma once

#include "lib/config/tree.h"
#include "platform/client/settings.h"

namespace platform::client {

// Per field, when the section holds its key: `Type`, `AK`, `SK` and `Timeout` keep a given
// non-empty value; `Metadata` and `Services` keep their entries and gain the section's
// (per service and per metadata name); `EtcdConfig` and `ProjectId` take the section's
// value even over a given one, because the section's lower-case key sorts after the
// field's camel-case name when the merged map is read back. Names taken from the section
// arrive in lower case. A missing or empty section leaves the settings as given.
//
// Throws std::runtime_error "复制配置错误, ...", "合并配置错误, ..." or
// "复制结构配置错误, ..." (a section value of the wrong kind).
Config CompleteFromSection(const Config& given, const config::Tree& tree);

}  // namespace platform::client
