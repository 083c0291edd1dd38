// The SVG library's routes: the reads public, as the front end's editors load symbols
// before a login; uploads and deletes by a user of the project.
#include "core/svg/module.h"

namespace svg {

const frame::RouteTable<handler::SVG>& PublicRoutes() {
  using enum frame::Access;
  using H = handler::SVG;
  static const frame::RouteTable<H> table = {
      {"GET", "/svg/category", &H::Category, kPublic},
      {"GET", "/svg/:category/category/files", &H::CategoryFiles, kPublic},
      {"GET", "/svg/categoryProject", &H::CategoryProject, kPublic},
      {"GET", "/svg/:category/categoryProject/files", &H::CategoryProjectFiles, kPublic},
  };
  return table;
}

const frame::RouteTable<handler::SVG>& Routes() {
  using enum frame::Access;
  using H = handler::SVG;
  static const frame::RouteTable<H> table = {
      {"POST", "/svg/:category", &H::Upload, kUser},
      {"DELETE", "/svg/:category", &H::Delete, kUser},
  };
  return table;
}

}  // namespace svg
