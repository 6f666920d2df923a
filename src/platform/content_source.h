#pragma once
// What the web view's local scheme serves. The shell serves the embedded content table; test
// programs swap in pages of their own.
#include <functional>
#include <string>
#include <string_view>

namespace corvane::platform {

struct ContentResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Called on the main thread with the request path, leading "/" included ("/index.html").
using ContentSource = std::function<ContentResponse(std::string_view path)>;

// Serves the embedded content table, decompressing each entry per request; any other path is
// answered 404.
ContentSource embedded_content_source();

} // namespace corvane::platform
