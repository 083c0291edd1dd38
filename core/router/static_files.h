// The static file tree under "<group>/fileServer": files only, no directory listings,
// nothing outside the folder (no ".." segments, no symbolic links that lead out).
#pragma once

#include <string>

#include "lib/http/engine.h"

namespace router {

// Serves GET and HEAD of "<relative>/*filepath" from `root`. A missing file, a folder
// or a path that leaves the root gets the not-found answer.
void ServeStaticFiles(http::RouterGroup& group, const std::string& relative, const std::string& root);

// The file under `root` that the request path names, or empty text when there is none
// or it lies outside the root (after resolving symbolic links).
std::string ResolveStaticFile(const std::string& root, const std::string& request_path);

// The content type of a file name by its extension.
std::string ContentTypeOf(const std::string& name);

}  // namespace router
