// The tables the record writes keep beside a model's record table.
#pragma once

#include <string_view>

namespace record::write::store {

inline constexpr std::string_view kParents = "table_record_schema";
inline constexpr std::string_view kFocus = "table_data_focus";
inline constexpr std::string_view kAssets = "table_record";
inline constexpr std::string_view kArchivedAssets = "table_record_archive";

}  // namespace record::write::store
