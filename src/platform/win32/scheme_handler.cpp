/*
 * Answers the web view's requests for the shell's own scheme. The request's URI is cut down to a
 * path under the origin, the content source is asked for that path, and its bytes, status and
 * content type go back as a WebView2 response. The handler itself stores nothing between requests.
 */
#include "platform/win32/scheme_handler.h"

#include <shlwapi.h>

#include "platform/win32/com_ptr.h"
#include "platform/win32/web_origin.h"
#include "platform/win32/wide_text.h"

namespace corvane::platform::win32 {

namespace {

const wchar_t* reason_phrase(int status) {
  switch (status) {
  case 200:
    return L"OK";
  case 404:
    return L"Not Found";
  default:
    return L"Internal Server Error";
  }
}

ContentResponse not_found() {
  return {.status = 404, .content_type = "text/plain", .body = "Not Found"};
}

} // namespace

std::wstring SchemeHandler::filter() const {
  const std::size_t scheme_end = origin_.find("://");
  return widen(origin_.substr(0, scheme_end)) + L"://*";
}

HRESULT SchemeHandler::respond(ICoreWebView2Environment& environment,
                               ICoreWebView2WebResourceRequestedEventArgs& request) const {
  ComPtr<ICoreWebView2WebResourceRequest> details;
  HRESULT result = request.get_Request(details.put());
  if (FAILED(result)) return result;
  CoTaskString uri;
  result = details->get_Uri(uri.put());
  if (FAILED(result)) return result;

  const auto path = path_within_origin(narrow(uri.view()), origin_);
  // The content source sees only paths under the origin; a foreign URI is answered here without
  // asking it.
  const ContentResponse answer = path ? content_(*path) : not_found();

  // SHCreateMemStream copies the bytes: the stream owns its data once made.
  ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  // SHCreateMemStream reports failure as a null stream with no HRESULT, so one is chosen here.
  if (!body) return E_OUTOFMEMORY;
  const std::wstring headers = L"Content-Type: " + widen(answer.content_type);
  ComPtr<ICoreWebView2WebResourceResponse> response;
  result = environment.CreateWebResourceResponse(
      body.get(), answer.status, reason_phrase(answer.status), headers.c_str(), response.put());
  if (FAILED(result)) return result;
  return request.put_Response(response.get());
}

} // namespace corvane::platform::win32
