// The handler types of a route without the request and answer types, for the headers that
// only declare routes, filters and handler members (route tables, skippers, handler classes).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace http {

class Context;
class RouterGroup;
using HandlerFunc = std::function<void(Context&)>;
using HandlersChain = std::vector<HandlerFunc>;
// A matched route's parameters by name, in the pattern's order.
using Params = std::vector<std::pair<std::string, std::string>>;

}  // namespace http
