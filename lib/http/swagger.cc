/*
 * Generates an OpenAPI 2.0 description of the engine's routes and serves it as JSON beside a small
 * HTML page that links to it. The document is rebuilt from the route table on each request for it,
 * so routes added after RegisterSwagger appear as well. For each route under the prefix, one pass
 * over the path yields both the key in "paths" and the parameter list, and the operation is filed
 * under its lower-case method.
 */
#include "lib/http/swagger.h"

#include <cctype>

#include "lib/http/context.h"
#include "lib/http/helpers.h"

namespace http {

namespace swagger_detail {

std::string Lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// "/t/:table/d/*id" as "/t/{table}/d/{id}", with the names of its parameters.
std::string TemplatePath(std::string_view path, json::array& parameters) {
  std::string out;
  for (std::string_view seg : SplitPath(path)) {
    out += '/';
    if (!seg.empty() && (seg.front() == ':' || seg.front() == '*')) {
      std::string name(seg.substr(1));
      out += "{" + name + "}";
      parameters.push_back(json::object{{"name", name}, {"in", "path"}, {"required", true}, {"type", "string"}});
    } else {
      out.append(seg);
    }
  }
  // A path that adds no segment leaves `out` empty; its key becomes "/", since path keys must
  // start with a slash.
  return out.empty() ? "/" : out;
}

}  // namespace swagger_detail

json::value SwaggerDocument(const Engine& engine, const std::string& prefix) {
  json::object paths;
  for (const auto& r : engine.Routes()) {
    if (r.path.rfind(prefix, 0) != 0) continue;
    std::string rest = r.path.substr(prefix.size());
    if (rest.rfind("/swagger/", 0) == 0 || rest.rfind("/pprof/", 0) == 0) continue;
    json::array parameters;
    std::string key = swagger_detail::TemplatePath(rest, parameters);
    json::object op{{"parameters", std::move(parameters)},
                    {"responses", json::object{{"200", json::object{{"description", "OK"}}}}}};
    json::value& entry = paths[key];
    // Routes that differ only in method share one key: the first makes the entry an object, and
    // later ones add their method to it.
    if (!entry.is_object()) entry = json::object();
    entry.get_object()[swagger_detail::Lower(r.method)] = std::move(op);
  }
  return json::object{
      {"swagger", "2.0"},
      {"info", json::object{{"title", "核心服务"}, {"description", "云平台核心服务接口文档"}, {"version", "4.0"},
                            {"contact", json::object()}}},
      {"basePath", prefix},
      {"schemes", json::array{"http", "https"}},
      {"paths", std::move(paths)},
  };
}

void RegisterSwagger(Engine& engine, const std::string& prefix) {
  // The handler keeps this pointer and reads the engine at request time, so the engine must
  // outlive it and stay at the same address.
  const Engine* e = &engine;
  engine.GET(prefix + "/swagger/*any", [e, prefix](Context& c) {
    std::string any = c.Param("any");
    if (any == "/doc.json") return ResJSON(c, 200, SwaggerDocument(*e, prefix));
    if (any == "/" || any == "/index.html") {
      return c.Data(200, "text/html; charset=utf-8",
                    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>核心服务</title></head><body>"
                    "<p><a href=\"" + prefix + "/swagger/doc.json\">doc.json</a></p></body></html>");
    }
    c.Data(404, "text/plain", "404 page not found");
  });
}

}  // namespace http
