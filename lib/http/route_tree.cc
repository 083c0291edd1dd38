/*
 * Keeps routes in a trie keyed by path segment. Add walks a pattern, making nodes where needed,
 * and marks the last one; Find splits the path the same way and searches depth first. A match
 * points at handlers inside the tree, so the tree must outlive it.
 */
#include "lib/http/route_tree.h"

#include <stdexcept>

namespace http {

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  // "/" thus gives no segments and stands for the root node, while "/a/" ends in an empty segment
  // and differs from "/a".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return out;
  for (;;) {
    size_t slash = path.find('/');
    // The pieces are views into the caller's text, which must live as long as they are used.
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

RouteTree::Node* RouteTree::WildcardChild(std::unique_ptr<Node>& child, std::string& child_name,
                                          const std::string& name, char sigil, std::string_view pattern) {
  if (!child) {
    child = std::make_unique<Node>();
    child_name = name;
  } else if (child_name != name) {
    throw std::logic_error("路由参数 " + std::string(1, sigil) + name + " 与 " + std::string(1, sigil) + child_name +
                           " 冲突：" + std::string(pattern));
  }
  return child.get();
}

void RouteTree::Add(std::string_view pattern, HandlersChain handlers) {
  if (pattern.empty() || pattern.front() != '/') {
    throw std::logic_error("路由必须以 / 开头：" + std::string(pattern));
  }
  std::vector<std::string_view> segments = SplitPath(pattern);
  Node* node = &root_;
  for (size_t i = 0; i < segments.size(); ++i) {
    std::string_view s = segments[i];
    if (!s.empty() && s.front() == ':') {
      std::string name(s.substr(1));
      if (name.empty()) throw std::logic_error("路由参数缺少名称：" + std::string(pattern));
      node = WildcardChild(node->param, node->param_name, name, ':', pattern);
    } else if (!s.empty() && s.front() == '*') {
      std::string name(s.substr(1));
      if (name.empty() || i + 1 != segments.size()) {
        throw std::logic_error("通配路由参数必须有名称且位于末尾：" + std::string(pattern));
      }
      node = WildcardChild(node->rest, node->rest_name, name, '*', pattern);
    } else {
      auto it = node->fixed.find(s);
      if (it == node->fixed.end()) it = node->fixed.emplace(std::string(s), std::make_unique<Node>()).first;
      node = it->second.get();
    }
  }
  if (node->has_route) throw std::logic_error("路由重复注册：" + std::string(pattern));
  // Nodes passed on the way stay unmarked: after "/a/b" is added, "/a" exists as a node but
  // matches nothing until it is added itself.
  node->has_route = true;
  node->handlers = std::move(handlers);
  node->full_path = std::string(pattern);
}

bool RouteTree::FindFrom(const Node& node, const std::vector<std::string_view>& segments, size_t i, Match& out) {
  if (i == segments.size()) {
    if (!node.has_route) return false;
    out.handlers = &node.handlers;
    out.full_path = &node.full_path;
    return true;
  }
  std::string_view s = segments[i];
  if (auto it = node.fixed.find(s); it != node.fixed.end() && FindFrom(*it->second, segments, i + 1, out)) {
    return true;
  }
  if (node.param && !s.empty()) {
    out.params.emplace_back(node.param_name, std::string(s));
    if (FindFrom(*node.param, segments, i + 1, out)) return true;
    out.params.pop_back();
  }
  if (node.rest && node.rest->has_route) {
    std::string rest;
    for (size_t j = i; j < segments.size(); ++j) {
      rest += '/';
      rest.append(segments[j]);
    }
    out.params.emplace_back(node.rest_name, std::move(rest));
    out.handlers = &node.rest->handlers;
    out.full_path = &node.rest->full_path;
    return true;
  }
  return false;
}

bool RouteTree::Find(std::string_view path, Match& out) const {
  // Clears parameters from an earlier search, since FindFrom appends to the list.
  out = Match{};
  return FindFrom(root_, SplitPath(path), 0, out);
}

}  // namespace http
