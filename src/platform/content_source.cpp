#include "platform/content_source.h"

#include "content/content_table.h"

namespace corvane::platform {

namespace {

ContentResponse not_found() {
  return {.status = 404, .content_type = "text/plain", .body = "Not Found"};
}

} // namespace

ContentSource embedded_content_source() {
  return [](std::string_view path) -> ContentResponse {
    const content::Entry* entry = content::find(path);
    if (!entry) return not_found();
    auto bytes = content::decompress(*entry);
    // A corrupt stream is a build fault; answering with an error beats serving half a page.
    if (!bytes) return {.status = 500, .content_type = "text/plain", .body = "Corrupt content"};
    return {
        .status = 200, .content_type = std::string(entry->content_type), .body = std::move(*bytes)};
  };
}

} // namespace corvane::platform
