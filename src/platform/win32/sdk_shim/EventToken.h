#pragma once
// WebView2.h includes "EventToken.h" by the name the Windows SDK gives it; mingw-w64 has the same
// declarations (EventRegistrationToken) under a lower-case name. This directory goes on the
// include path next to the WebView2 SDK's own.
#include <eventtoken.h>
