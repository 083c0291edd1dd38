// The handler types of a route without the request and answer types, for the headers that
// only declare routes and handler members (route tables, handler classes).
#pragma once

#include <functional>
#include <vector>

namespace http {

class Context;
class RouterGroup;
using HandlerFunc = std::function<void(Context&)>;
using HandlersChain = std::vector<HandlerFunc>;

}  // namespace http
