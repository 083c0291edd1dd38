// Which ids a new project may take. A project id is the first part of every name the
// service derives for the project's stores (store_names.h), and several of those names
// are read by other platform services in a form they fix: the ids carry the rule that
// keeps the names apart. Existing projects keep working whatever their id; the rules
// refuse only new ones.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace naming {

// What a new id is held against.
struct TakenProjectNames {
  std::vector<std::string> registered{};   // ids of the projects that exist
  std::vector<std::string> reserved{};     // first segments of the file server's own trees
  std::vector<std::string> top_folders{};  // folders at the top of the file server
};

// Why `id` cannot name a new project, in a sentence for the answer's detail; empty when
// it can. Refused: an id that is not of the safe form, that does not begin with a letter or
// digit, that is a reserved segment or a top folder of the file server, that equals a
// registered id apart from letter case, or that is a registered id + "_" + more, or the
// reverse (time-series names join project and model with "_").
std::string NewProjectIdFault(std::string_view id, const TakenProjectNames& taken);

// The pairs of the ids whose names meet by the rules above (letter case, "_" prefix), for
// the start-up's warning about projects made before the rules held.
std::vector<std::pair<std::string, std::string>> MeetingProjectIds(const std::vector<std::string>& ids);

// The file server's own trees at its top, from the settings: the first segment of the
// media library's and the built-in library's relative paths, "loadingImg", and the first
// segment of the SVG folder when it lies inside the file server.
std::vector<std::string> FileServerTrees(std::string_view file_server, std::string_view media_library_path,
                                         std::string_view system_default_library, std::string_view svg_folder);

}  // namespace naming
