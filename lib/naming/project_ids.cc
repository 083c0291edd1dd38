/*
 * Decides whether an id may become a new project, and finds registered ids that already clash.
 * Both go through Meeting, which compares without letter case and treats "_" extensions as
 * clashes. FileServerTrees derives from the settings the folder names that callers can hand to
 * NewProjectIdFault as reserved. A reason comes back as text, and an empty string means no
 * objection.
 */
#include "lib/naming/project_ids.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "lib/format/sprintf.h"
#include "lib/util/project_id.h"

namespace naming {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return out;
}

bool IsLetterOrDigit(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; }

// Whether `longer` is `shorter` + "_" + at least one more character, case aside.
bool ExtendsWithUnderscore(std::string_view longer, std::string_view shorter) {
  // The size test comes first to keep the index in range, and it asks for a character after the
  // "_": "p9_a" extends "p9", "p9_" does not.
  return longer.size() > shorter.size() + 1 && longer[shorter.size()] == '_' &&
         Lower(longer.substr(0, shorter.size())) == Lower(shorter);
}

// The reason two different ids would name one store, or empty.
std::string Meeting(std::string_view a, std::string_view b) {
  if (Lower(a) == Lower(b)) return format::Sprintf("与项目[%s]仅字母大小写不同", std::string(b));
  if (ExtendsWithUnderscore(a, b) || ExtendsWithUnderscore(b, a)) {
    return format::Sprintf("与项目[%s]的时序名称相混(一个是另一个加\"_\"的延长)", std::string(b));
  }
  return {};
}

std::string FirstSegment(std::string_view relative) {
  // Normalising first resolves inner steps, so "a/../b" gives "b"; a ".." still in front means the
  // path leaves its base and yields nothing.
  const std::filesystem::path p = std::filesystem::path(std::string(relative)).lexically_normal();
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == "/") continue;
    return s == ".." ? std::string() : s;
  }
  return {};
}

}  // namespace

std::string NewProjectIdFault(std::string_view id, const TakenProjectNames& taken) {
  if (!util::project::IsSafeID(id)) return "只能由字母、数字、\"_\"和\"-\"组成, 至多63个字符, 且不是数据库的保留名称";
  // front() needs a non-empty id, so this must stay after the IsSafeID check.
  if (!IsLetterOrDigit(id.front())) return "须以字母或数字开头";
  const std::string lower = Lower(id);
  for (const std::string& segment : taken.reserved) {
    if (Lower(segment) == lower) return format::Sprintf("是文件服务目录[%s]的名称", segment);
  }
  for (const std::string& folder : taken.top_folders) {
    if (Lower(folder) == lower) return format::Sprintf("文件服务顶层已有目录[%s]", folder);
  }
  for (const std::string& other : taken.registered) {
    // Compared exactly: "P9" beside "p9" is not skipped and is refused for its letter case.
    if (other == id) continue;  // the project itself: not a new id
    if (std::string why = Meeting(id, other); !why.empty()) return why;
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> MeetingProjectIds(const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < ids.size(); ++i) {
    for (size_t j = i + 1; j < ids.size(); ++j) {
      // Meeting reports equal ids as a clash of letter case, so an id listed twice has to be left
      // out here.
      if (ids[i] != ids[j] && !Meeting(ids[i], ids[j]).empty()) out.emplace_back(ids[i], ids[j]);
    }
  }
  return out;
}

std::vector<std::string> FileServerTrees(std::string_view file_server, std::string_view media_library_path,
                                         std::string_view system_default_library, std::string_view svg_folder) {
  std::vector<std::string> out{"loadingImg"};
  for (std::string_view relative : {media_library_path, system_default_library}) {
    if (std::string first = FirstSegment(relative); !first.empty()) out.push_back(std::move(first));
  }
  if (!file_server.empty() && !svg_folder.empty()) {
    namespace fs = std::filesystem;
    // lexically_relative works on the text alone and gives an empty path for an absolute and a
    // relative one, so both are made absolute and normal first.
    const fs::path root = fs::absolute(fs::path(std::string(file_server))).lexically_normal();
    const fs::path svg = fs::absolute(fs::path(std::string(svg_folder))).lexically_normal();
    if (std::string first = FirstSegment(svg.lexically_relative(root).string()); !first.empty()) {
      out.push_back(std::move(first));
    }
  }
  return out;
}

}  // namespace naming
