// Component packages: a custom component with the media files it names and its cover,
// exported as a zip, saved as a folder of the media library, or imported from a package
// into the caller's "自定义组件" folder. No component record is read or written.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/json/json.h"
#include "lib/zip/reader.h"

namespace media_library::logic {
class Library;
}

namespace component::logic {

// What export and save take from the request.
struct Install {
  std::string data;  // the component document as JSON text
  std::string name;
  std::string password;
  std::string cut_url;
  std::string component_dir;  // front path
};

class Packages {
 public:
  using Sink = std::function<void(std::string_view bytes)>;
  using Writer = std::function<void(const Sink& sink)>;

  explicit Packages(std::shared_ptr<const media_library::logic::Library> library);

  // The package, written when the answer is sent: each referenced file under its new
  // name, "component.json", and "cut.jpg" when a cover is named.
  Writer Export(const std::string& project, const std::string& user_id, const Install& install) const;
  // Builds the component folder "componentDir/name" beside it and swaps it in whole;
  // answers the rewritten document.
  json::object Save(const std::string& project, const std::string& user_id, const Install& install) const;
  // Unpacks the package into the caller's "自定义组件" folder (its sub-folder `folder`
  // when given, one plain segment) and answers its "component.json". A package the
  // rules refuse is 400/frame::codes::kPackageRefused with nothing written.
  json::object Import(const std::string& project, const std::string& user_id, const std::string& folder,
                      zipio::Package& package) const;

 private:
  std::shared_ptr<const media_library::logic::Library> library_;
};

}  // namespace component::logic
