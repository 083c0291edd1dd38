// The route trie of one method. Segments are matched one at a time: a fixed segment
// first, then a ":name" parameter (one non-empty segment), then a "*name" rest (the rest
// of the path with its leading "/"), with backtracking, so "/t/:table/d/checkAdd" wins
// over "/t/:table/d/:id" and a fixed route never hides a parameter route behind it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/handlers.h"

namespace http {

class RouteTree {
 public:
  struct Match {
    const HandlersChain* handlers = nullptr;
    const std::string* full_path = nullptr;
    Params params;
  };

  // Throws std::logic_error for a duplicate route or a pattern that clashes with
  // another (two parameter names in one place, a rest pattern that is not last).
  void Add(std::string_view pattern, HandlersChain handlers);
  // Fills `out` and returns true when a route matches the path.
  bool Find(std::string_view path, Match& out) const;

 private:
  struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> fixed;
    std::unique_ptr<Node> param;
    std::string param_name;
    std::unique_ptr<Node> rest;
    std::string rest_name;
    bool has_route = false;
    HandlersChain handlers;
    std::string full_path;
  };
  // The parameter (":") or rest ("*") child, made on first use; one name per place.
  static Node* WildcardChild(std::unique_ptr<Node>& child, std::string& child_name, const std::string& name, char sigil,
                             std::string_view pattern);
  static bool FindFrom(const Node& node, const std::vector<std::string_view>& segments, size_t i, Match& out);

  Node root_;
};

// The segments of a path between its slashes ("/a/b/" gives "a", "b", "").
std::vector<std::string_view> SplitPath(std::string_view path);

}  // namespace http
