#pragma once
// COM objects for WebView2's completion and event handlers, made from C++ callables. Each
// handler interface has one method, Invoke; its parameters are read off the interface, so
// `make_callback<ICoreWebView2WebMessageReceivedEventHandler,
// IID_ICoreWebView2WebMessageReceivedEventHandler>(lambda)` takes a lambda of
// (ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) returning HRESULT.
#include <objbase.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/win32/com_ptr.h"

namespace corvane::platform::win32 {

namespace detail {

template <class Interface, const IID& iid, class Invoke> class Callback;

template <class Interface, const IID& iid, class... Args>
class Callback<Interface, iid, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
public:
  explicit Callback(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
    if (!object) return E_POINTER;
    if (requested == IID_IUnknown || requested == iid) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // An exception must not cross into the runtime: it would end the process there.
    try {
      return function_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

private:
  ~Callback() = default;

  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> function_;
};

} // namespace detail

template <class Interface, const IID& iid, class Function>
ComPtr<Interface> make_callback(Function&& function) {
  using Object = detail::Callback<Interface, iid, decltype(&Interface::Invoke)>;
  return ComPtr<Interface>::adopt(new Object(std::forward<Function>(function)));
}

} // namespace corvane::platform::win32
