/*
 * Implements the COM objects that carry the host's settings into the creation of a WebView2
 * environment. Each factory moves a settings struct into a new reference-counted object; the
 * getters then hand out copies of its values, and the setters overwrite them. Scheme registrations
 * are made first and held by the options object, which passes out counted pointers to them.
 * Strings and arrays given out belong to the caller, while the objects live until their last
 * Release.
 */
#include "platform/win32/webview2_environment_options.h"

#include <atomic>
#include <utility>

namespace corvane::platform::win32 {

namespace {

HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
  if (!value) return E_POINTER;
  *value = co_task_copy(text);
  // A failed copy leaves a null string, which must not be reported as success.
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT copy_in(LPCWSTR value, std::wstring& text) {
  // The text is copied, so the caller's buffer may go once this returns; null is stored as an
  // empty string.
  text = value ? value : L"";
  return S_OK;
}

HRESULT flag_out(bool flag, BOOL* value) {
  if (!value) return E_POINTER;
  *value = flag ? TRUE : FALSE;
  return S_OK;
}

// Reference counting shared by the two classes below.
class RefCounted {
protected:
  ULONG add_reference() { return ++references_; }
  // Deletes through the derived type, since this base has no virtual destructor; Self must be the
  // complete object's class.
  template <class Self> ULONG release_reference(Self* self) {
    // Keep the decremented value: once this reference is given up, another thread may delete the
    // object, so references_ must not be read again.
    const ULONG left = --references_;
    if (left == 0) delete self;
    return left;
  }

private:
  // Starts at one for the creator's reference, which the factories below hand to adopt without
  // another AddRef.
  std::atomic<ULONG> references_{1};
};

class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration, RefCounted {
public:
  explicit SchemeRegistration(SchemeRegistrationSettings settings)
      : settings_(std::move(settings)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
    if (!object) return E_POINTER;
    if (requested == IID_IUnknown || requested == IID_ICoreWebView2CustomSchemeRegistration) {
      *object = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      // The pointer handed out is a counted reference that the caller must release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_reference(); }
  ULONG STDMETHODCALLTYPE Release() override { return release_reference(this); }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* value) override {
    return copy_out(settings_.scheme, value);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    return flag_out(settings_.treat_as_secure, value);
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    // A BOOL may hold any integer; each nonzero value counts as true.
    settings_.treat_as_secure = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    return flag_out(settings_.has_authority_component, value);
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    settings_.has_authority_component = value != FALSE;
    return S_OK;
  }

  // The list and each string are allocated with CoTaskMemAlloc; the caller frees them all.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    const std::size_t size = settings_.allowed_origins.size();
    // An empty list is a success with count 0 and a null array, so the caller has nothing to free.
    if (size == 0) return S_OK;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(size * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < size; ++i) {
      list[i] = co_task_copy(settings_.allowed_origins[i]);
      if (!list[i]) {
        // If copy 2 fails, entries 0 and 1 are freed and then the array; the outputs still read 0
        // and null, so nothing half made gets out.
        for (std::size_t j = 0; j < i; ++j)
          CoTaskMemFree(list[j]);
        CoTaskMemFree(list);
        return E_OUTOFMEMORY;
      }
    }
    *count = static_cast<UINT32>(size);
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    // A null array is accepted with a count of 0, which clears the list.
    if (count > 0 && !origins) return E_POINTER;
    settings_.allowed_origins.assign(origins, origins + count);
    return S_OK;
  }

private:
  // Private, so that outside code can end the object only through Release; the friend line lets
  // the delete in RefCounted reach it.
  ~SchemeRegistration() = default;
  friend class RefCounted;

  SchemeRegistrationSettings settings_;
};

// Both interfaces derive from IUnknown, so the object has two IUnknown bases; the one AddRef and
// Release below override both, and a single count covers pointers of either kind.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 RefCounted {
public:
  explicit EnvironmentOptions(EnvironmentSettings settings) : settings_(std::move(settings)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
    if (!object) return E_POINTER;
    // COM compares IUnknown pointers to tell objects apart, so this request must give the same
    // base every time; each cast picks the interface's own vtable.
    if (requested == IID_IUnknown || requested == IID_ICoreWebView2EnvironmentOptions) {
      *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (requested == IID_ICoreWebView2EnvironmentOptions4) {
      *object = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      // The runtime asks for the other option interfaces too; without them it takes its
      // defaults (no exclusive folder access, no extensions, the stable channel first).
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_reference(); }
  ULONG STDMETHODCALLTYPE Release() override { return release_reference(this); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(settings_.additional_browser_arguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return copy_in(value, settings_.additional_browser_arguments);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return copy_out(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    return copy_in(value, language_);
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return copy_in(value, target_version_);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    return flag_out(single_sign_on_, allow);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow != FALSE;
    return S_OK;
  }

  // The array is allocated with CoTaskMemAlloc and each entry carries a reference of its own.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    const std::size_t size = settings_.schemes.size();
    if (size == 0) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(size * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < size; ++i) {
      // get only lends the pointer; the AddRef makes it the caller's, so a registration can
      // outlast its place in this object's list.
      list[i] = settings_.schemes[i].get();
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(size);
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    if (count > 0 && !registrations) return E_POINTER;
    settings_.schemes.clear();
    // Null entries are skipped, so three entries with one null leave two schemes.
    for (UINT32 i = 0; i < count; ++i)
      if (registrations[i])
        settings_.schemes.push_back(
            ComPtr<ICoreWebView2CustomSchemeRegistration>::share(registrations[i]));
    return S_OK;
  }

private:
  ~EnvironmentOptions() = default;
  friend class RefCounted;

  EnvironmentSettings settings_;
  std::wstring language_;
  // Reported until a caller puts another version.
  std::wstring target_version_ = target_runtime_version;
  bool single_sign_on_ = false;
};

} // namespace

ComPtr<ICoreWebView2CustomSchemeRegistration>
make_scheme_registration(SchemeRegistrationSettings settings) {
  // new leaves the count at one and adopt takes that reference over; counting it again would keep
  // the object from ever being deleted.
  return ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
      new SchemeRegistration(std::move(settings)));
}

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(EnvironmentSettings settings) {
  return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
      static_cast<ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions(std::move(settings))));
}

} // namespace corvane::platform::win32
