// The models the record front's tests share: a device model readable by its creators and
// those granted it, and a department-type model whose records hold data settings.
#pragma once

namespace record::testing {

inline constexpr const char* kPumps = R"({"id":"pumps","title":"Pumps","function":["device"],
    "schema":{"properties":{"name":{"type":"string"},"flow":{"type":"number","metricStore":true,"title":"Flow"}}},
    "permission":{"view":{"permissionLimit":["self"]}}})";

inline constexpr const char* kAreas = R"({"id":"areas","title":"Areas","function":["dataAuth"],
    "schema":{"properties":{"name":{"type":"string"},"tableSetting":{"type":"array"},
    "tableDataSetting":{"type":"array"}}}})";

}  // namespace record::testing
