#pragma once
// Serves the shell's own scheme to the web view: every request the WebResourceRequested filter
// lets through is answered from the content source, with its status and content type.
#include <string>

#include "WebView2.h"
#include "platform/content_source.h"

namespace corvane::platform::win32 {

class SchemeHandler {
public:
  // `origin` is "<scheme>://localhost"; requests under any other host are answered 404.
  SchemeHandler(ContentSource content, std::string origin)
      : content_(std::move(content)), origin_(std::move(origin)) {}

  // The filter to register for the scheme: every host, every kind of resource.
  std::wstring filter() const;

  // Answers one request. Main thread (WebView2 raises the event there).
  HRESULT respond(ICoreWebView2Environment& environment,
                  ICoreWebView2WebResourceRequestedEventArgs& request) const;

private:
  ContentSource content_;
  std::string origin_;
};

} // namespace corvane::platform::win32
