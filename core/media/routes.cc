// The category media routes: uploads by any user of the project, the icon sets public.
#include "core/media/module.h"

namespace media {

const frame::RouteTable<handler::Media>& Routes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::Media> table = {
      {"POST", "/media/:category", &handler::Media::Upload, kUser},
      {"POST", "/media/fixed/:category", &handler::Media::UploadFixed, kUser},
      {"PUT", "/media/fixed/:category", &handler::Media::ReplaceUploadFixed, kUser},
  };
  return table;
}

const frame::RouteTable<handler::Media>& PublicRoutes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::Media> table = {
      {"GET", "/media/:category", &handler::Media::GetIcon, kPublic},
  };
  return table;
}

}  // namespace media
