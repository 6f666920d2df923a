// The Windows host: a Win32 window holding a Microsoft Edge WebView2 web view, on the runtime
// installed on the machine. Sources and libraries it needs: README.md beside this file (with
// mingw-w64: the loader import library from WebView2Loader.def, -lole32 -luuid -lshlwapi
// -lshell32 -lwindowscodecs -lgdi32 -luser32).
//
// Everything runs on the main thread, a single-threaded COM apartment: WebView2 raises its
// events there and completes its asynchronous calls there. The environment and the web view are
// made while the main thread waits for them in a message loop of its own, so start-up keeps the
// order of the seam (a missing runtime fails create_host, a web view that cannot be made fails
// create_window) and nothing waits for ever: a runtime that does not answer in time is an error.
// The user may close the window during such a wait; every step after a wait checks that the
// window is still wanted before it touches the web view (startup_policy.h decides).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h: these need its definitions.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "WebView2.h"
#include "platform/bridge.h"
#include "platform/host.h"
#include "platform/win32/browser_profile.h"
#include "platform/win32/com_callback.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/main_thread.h"
#include "platform/win32/main_window.h"
#include "platform/win32/process_failure_policy.h"
#include "platform/win32/profile_handover.h"
#include "platform/win32/scheme_handler.h"
#include "platform/win32/startup_policy.h"
#include "platform/win32/web_origin.h"
#include "platform/win32/webview2_environment_options.h"
#include "platform/win32/wide_text.h"

namespace corvane::platform {

namespace {

using win32::AfterWait;
using win32::ComPtr;
using win32::CoTaskString;
using win32::make_callback;
using win32::narrow;
using win32::ProcessFailure;
using win32::Recovery;
using win32::widen;

// The recovery policy's kinds are the header's, number for number.
static_assert(static_cast<int>(ProcessFailure::browser_process_exited) ==
              COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
static_assert(static_cast<int>(ProcessFailure::render_process_exited) ==
              COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
static_assert(static_cast<int>(ProcessFailure::render_process_unresponsive) ==
              COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
static_assert(static_cast<int>(ProcessFailure::frame_render_process_exited) ==
              COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
static_assert(static_cast<int>(ProcessFailure::utility_process_exited) ==
              COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED);
static_assert(static_cast<int>(ProcessFailure::sandbox_helper_process_exited) ==
              COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED);
static_assert(static_cast<int>(ProcessFailure::gpu_process_exited) ==
              COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
static_assert(static_cast<int>(ProcessFailure::ppapi_plugin_process_exited) ==
              COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED);
static_assert(static_cast<int>(ProcessFailure::ppapi_broker_process_exited) ==
              COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED);
static_assert(static_cast<int>(ProcessFailure::unknown_process_exited) ==
              COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED);

// A first start of the runtime on a slow machine takes a few seconds; far beyond that, it is
// not coming.
constexpr std::chrono::seconds runtime_answer_limit{90};

// How long the hand-over to an installer waits for the browser processes to let go of the
// profile after the web view is closed.
constexpr std::chrono::seconds browser_exit_limit{5};

// The event that tells the page a runtime service it uses was started again; the payload names
// it ("audio" or "network").
constexpr std::string_view service_restarted_event = "runtime-service-restarted";

// The page side hands strings to the shell through the web view's message port, taken when the
// bridge is installed so that a page script cannot swap it later.
constexpr std::string_view post_expression =
    "((webview) => (text) => webview.postMessage(text))(window.chrome.webview)";

constexpr char runtime_download_page[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

Error runtime_failure(HRESULT code) {
  // The loader's answer when it finds no runtime (none installed, or none new enough).
  if (code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
    return Error{"the Microsoft Edge WebView2 Runtime is not installed (" +
                 win32::describe_hresult(code) +
                 "). Install the Evergreen WebView2 Runtime from Microsoft's WebView2 page, " +
                 runtime_download_page + ", and start the program again"};
  return Error{"the Microsoft Edge WebView2 Runtime cannot be started (" +
               win32::describe_hresult(code) + ")"};
}

Result<std::wstring> profile_directory(const std::string& folder_name) {
  PWSTR local_app_data = nullptr;
  const HRESULT found =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local_app_data);
  if (FAILED(found)) {
    CoTaskMemFree(local_app_data);
    return Error{"cannot find the local application data folder (" +
                 win32::describe_hresult(found) + ")"};
  }
  std::wstring path = std::wstring(local_app_data) + L"\\" + widen(folder_name);
  CoTaskMemFree(local_app_data);
  return path;
}

using WaitEnd = win32::WaitEnd;

// What a completion handler hands back to a wait. Shared with the handler, which may still run
// after a wait has given up on it (even after the host is gone, in the fatal message's box).
template <class T> struct Completion {
  bool done = false;
  HRESULT outcome = E_PENDING;
  ComPtr<T> result;
};

class WebView2Host final : public Host {
public:
  explicit WebView2Host(HostOptions options)
      : options_(std::move(options)), origin_(options_.scheme + "://localhost"),
        scheme_handler_(options_.content, origin_) {}

  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  ~WebView2Host() override {
    if (controller_) controller_->Close();
    webview_.reset();
    controller_.reset();
    environment_.reset();
    window_.reset();
    ignore_script_result_.reset();
    if (com_initialized_) CoUninitialize();
  }

  Outcome start() {
    // Before any window: the taskbar groups the window under the same id as the installer's
    // Start-menu shortcut, so a pinned console and the running one share one button.
    SetCurrentProcessExplicitAppUserModelID(widen(options_.identifier).c_str());
    // WebView2 wants a single-threaded apartment on the thread that owns its window.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return Error{"cannot initialise COM (" + win32::describe_hresult(com) + ")"};
    com_initialized_ = true;
    ignore_script_result_ = make_callback<ICoreWebView2ExecuteScriptCompletedHandler,
                                          IID_ICoreWebView2ExecuteScriptCompletedHandler>(
        [](HRESULT, LPCWSTR) { return S_OK; });
    if (Outcome done = main_thread_.start(); !done.ok()) return done;

    if (!options_.trusted_host.empty() && !options_.trusted_cert_pem.empty()) {
      if (!win32::holds_certificate(options_.trusted_cert_pem))
        return Error{"invalid trusted dispatch certificate: no certificate in the PEM text"};
      // In the form the host of a request URI is compared in: lower case, no port.
      trusted_host_ = win32::host_of("wss://" + options_.trusted_host);
    }

    // One profile folder per set of browser arguments: see browser_profile.h.
    auto profile = win32::make_browser_profile(
        options_.identifier, {.fake_capture_devices = options_.mock_capture_devices});
    if (!profile.ok()) return profile.error();
    auto data_folder = profile_directory(profile.value().folder_name);
    if (!data_folder.ok()) return data_folder.error();
    data_folder_ = std::move(data_folder.value());
    browser_arguments_ = widen(profile.value().browser_arguments);

    // After a restart the old copy may still be ending; its profile is ours only then. A copy
    // that outlives the wait leaves it to the retries below.
    (void)win32::wait_for_previous_copy(main_thread_, win32::previous_copy_limit);
    return create_environment();
  }

  // The installer's new copy needs the profile: the web view is closed here, on the window's
  // thread, and the browser processes get a few seconds to end. Called from the update loop's
  // thread, never the main thread; returns once done.
  void release_for_installer() override {
    auto released = std::make_shared<std::promise<void>>();
    auto done = released->get_future();
    post([this, released] {
      close_for_installer();
      released->set_value();
    });
    done.wait_for(browser_exit_limit + std::chrono::seconds(5));
  }

  // The installer could not be started: the console comes back.
  void resume_after_installer_failed() override {
    post([this] {
      handing_over_ = false;
      request_rebuild();
    });
  }

  Outcome create_window(const WindowSpec& window_spec) override {
    if (window_) return Error{"the main window exists already"};
    label_ = std::string(window_spec.label);
    window_spec_ = window_spec;
    auto window = win32::MainWindow::create(
        window_spec, options_.window_icon,
        {.resized = [this] { fit_web_view(); },
         .moved =
             [this] {
               if (controller_) controller_->NotifyParentWindowPositionChanged();
             },
         .focused =
             [this] {
               if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
             },
         .destroyed = [this] { on_window_closed(); }});
    if (!window.ok()) return window.error();
    window_ = std::move(window.value());
    window_->show();
    return open_web_view();
  }

  Outcome emit(std::string_view event, std::string_view json_payload) override {
    auto script = event_delivery_script(event, json_payload);
    if (!script.ok()) return script.error();
    post([this, text = std::move(script.value())] { evaluate(text); });
    return Done{};
  }

  void set_always_on_top(bool on_top) override {
    if (window_) window_->set_always_on_top(on_top);
  }

  Outcome install_microphone_permission_handler() override {
    if (!webview_) return Error{"no web view"};
    // A web view made again after its browser process ended gets the handler too.
    grant_microphone_ = true;
    auto handler = make_callback<ICoreWebView2PermissionRequestedEventHandler,
                                 IID_ICoreWebView2PermissionRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* request) -> HRESULT {
          COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
          // A request whose kind cannot be read keeps the web view's default.
          if (FAILED(request->get_PermissionKind(&kind))) return S_OK;
          if (kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE)
            request->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
          return S_OK;
        });
    EventRegistrationToken token;
    const HRESULT added = webview_->add_PermissionRequested(handler.get(), &token);
    if (FAILED(added))
      return Error{"cannot attach the permission handler (" + win32::describe_hresult(added) + ")"};
    return Done{};
  }

  void post(std::function<void()> work) override { main_thread_.post(std::move(work)); }

  int run(std::function<void()> on_ready) override {
    main_thread_.post(std::move(on_ready));
    return main_thread_.run();
  }

  void quit(int status) override { main_thread_.quit(status); }

private:
  // The first environment, before the window exists: a missing runtime fails create_host.
  // Tried again for a while when an earlier copy's browser processes still hold the profile.
  Outcome create_environment() {
    bool gave_up_waiting = false;
    const HRESULT created = win32::retry_while_profile_held(
        main_thread_, [&] { return environment_attempt(gave_up_waiting); });
    if (SUCCEEDED(created)) return Done{};
    if (created == E_ABORT) return Error{"ended while the WebView2 Runtime was starting"};
    if (gave_up_waiting)
      return Error{"the Microsoft Edge WebView2 Runtime did not start within 90 seconds"};
    return runtime_failure(created);
  }

  // One try at a new environment.
  HRESULT environment_attempt(bool& gave_up_waiting) {
    environment_.reset();
    const std::wstring scheme = widen(options_.scheme);
    win32::EnvironmentSettings settings;
    settings.additional_browser_arguments = browser_arguments_;
    settings.schemes.push_back(
        win32::make_scheme_registration({.scheme = scheme, .allowed_origins = {widen(origin_)}}));
    const auto environment_options = win32::make_environment_options(std::move(settings));
    auto completion = std::make_shared<Completion<ICoreWebView2Environment>>();
    auto handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [completion](HRESULT result, ICoreWebView2Environment* environment) {
          completion->outcome = result;
          completion->result = ComPtr<ICoreWebView2Environment>::share(environment);
          completion->done = true;
          return S_OK;
        });
    // A missing runtime fails here at once; the completion handler then never runs. A held
    // profile may fail here or in the completion.
    const HRESULT started = CreateCoreWebView2EnvironmentWithOptions(
        nullptr, data_folder_.c_str(), environment_options.get(), handler.get());
    if (FAILED(started)) return started;
    switch (wait_for(completion->done)) {
    case WaitEnd::done:
      break;
    case WaitEnd::quit:
      return E_ABORT;
    case WaitEnd::timed_out:
      gave_up_waiting = true;
      return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    if (FAILED(completion->outcome)) return completion->outcome;
    if (!completion->result) return E_FAIL;
    environment_ = completion->result;
    watch_browser_exit();
    return S_OK;
  }

  // BrowserProcessExited comes once every process of the environment has ended and the
  // profile is free: the hand-over to an installer waits for it.
  void watch_browser_exit() {
    browser_exited_ = false;
    browser_exit_watched_ = false;
    auto environment5 =
        environment_.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
    if (!environment5) return;
    auto handler = make_callback<ICoreWebView2BrowserProcessExitedEventHandler,
                                 IID_ICoreWebView2BrowserProcessExitedEventHandler>(
        [this, environment = environment_.get()](ICoreWebView2Environment* sender,
                                                 ICoreWebView2BrowserProcessExitedEventArgs*) {
          if (sender == environment) browser_exited_ = true;
          return S_OK;
        });
    EventRegistrationToken token;
    browser_exit_watched_ =
        SUCCEEDED(environment5->add_BrowserProcessExited(handler.get(), &token));
  }

  bool window_wanted() const { return window_ && window_->handle() && !main_thread_.quitting(); }

  // After every wait: the window is still there, no newer rebuild was asked for meanwhile, and
  // the web view was not let go for an installer.
  bool still_wanted() const {
    return window_wanted() && rebuilds_.current(serving_) && !handing_over_;
  }

  // Start-up's web view. Failures reported meanwhile are merged into one rebuild after it.
  Outcome open_web_view() {
    serving_ = rebuilds_.begin();
    Outcome made = build_web_view();
    if (rebuilds_.end(serving_)) post([this] { rebuild(); });
    return made;
  }

  // The web view in the main window, its settings and handlers, and the start page. Returns
  // success without a web view when it is no longer wanted: the window was closed (the program
  // is ending) or a rebuild was asked for meanwhile.
  Outcome build_web_view() {
    if (Outcome done = create_web_view(); !done.ok() || !still_wanted() || !webview_) return done;
    if (Outcome done = configure_web_view(); !done.ok() || !still_wanted() || !webview_)
      return done;
    const std::wstring start = widen(origin_ + "/" + std::string(window_spec_.start_page));
    const HRESULT navigated = webview_->Navigate(start.c_str());
    if (FAILED(navigated))
      return Error{"cannot load the start page (" + win32::describe_hresult(navigated) + ")"};
    return Done{};
  }

  // The environment and the web view are made together: a profile still held by an earlier
  // copy's browser processes refuses the web view (0x800700AA, 0x8007139F), and the runtime
  // then wants a new environment. The first attempt uses the environment there is. A pause
  // between attempts is a wait like any other: what happened meanwhile is checked after it.
  Outcome create_web_view() {
    bool gave_up_waiting = false;
    bool stopped = false;
    bool use_current = static_cast<bool>(environment_);
    const HRESULT made = win32::retry_while_profile_held(
        main_thread_,
        [&]() -> HRESULT {
          if (!use_current) {
            const HRESULT environment = environment_attempt(gave_up_waiting);
            if (FAILED(environment)) return environment;
            if (!still_wanted()) {
              stopped = true;
              return S_OK;
            }
          }
          use_current = false;
          return controller_attempt(gave_up_waiting, stopped);
        },
        [this] { return still_wanted(); });
    if (stopped || SUCCEEDED(made)) return Done{};
    if (made == E_ABORT) return Done{}; // the program is ending, or the work was overtaken
    if (gave_up_waiting) return Error{"the web view was not ready within 90 seconds"};
    return Error{"cannot create the web view (" + win32::describe_hresult(made) + ")"};
  }

  // One try at the web view in the window, on the current environment.
  HRESULT controller_attempt(bool& gave_up_waiting, bool& stopped) {
    auto completion = std::make_shared<Completion<ICoreWebView2Controller>>();
    auto created = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                 IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [completion](HRESULT result, ICoreWebView2Controller* controller) {
          completion->outcome = result;
          completion->result = ComPtr<ICoreWebView2Controller>::share(controller);
          completion->done = true;
          return S_OK;
        });
    const HRESULT started =
        environment_->CreateCoreWebView2Controller(window_->handle(), created.get());
    if (FAILED(started)) return started;
    switch (win32::after_wait(wait_for(completion->done), still_wanted())) {
    case AfterWait::go_on:
      break;
    case AfterWait::stop_quietly:
      // Closed or overtaken meanwhile: a view that came is not needed.
      if (completion->result) completion->result->Close();
      stopped = true;
      return S_OK;
    case AfterWait::fail:
      gave_up_waiting = true;
      return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    HRESULT outcome = completion->outcome;
    ComPtr<ICoreWebView2> webview;
    if (SUCCEEDED(outcome) && completion->result)
      outcome = completion->result->get_CoreWebView2(webview.put());
    if (FAILED(outcome)) return outcome;
    if (!webview) return E_FAIL;
    controller_ = completion->result;
    webview_ = webview;
    return S_OK;
  }

  Outcome configure_web_view() {
    fit_web_view();
    controller_->put_IsVisible(TRUE);
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    // A file dropped on the window neither opens nor navigates anything.
    if (auto controller4 =
            controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4))
      controller4->put_AllowExternalDrop(FALSE);

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.put()))) {
      settings->put_IsZoomControlEnabled(window_spec_.zoom_hotkeys ? TRUE : FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      // As in WebKitGTK, where the developer tools are off unless a build turns them on.
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsWebMessageEnabled(TRUE);
    }

    if (Outcome done = serve_own_scheme(); !done.ok()) return done;
    if (Outcome done = keep_to_own_origin(); !done.ok()) return done;
    if (Outcome done = allow_autoplay(); !done.ok()) return done;
    if (Outcome done = receive_page_messages(); !done.ok()) return done;
    if (grant_microphone_) (void)install_microphone_permission_handler();
    recover_from_process_failures();
    trust_dispatch_certificate();
    return add_bridge_script();
  }

  Outcome serve_own_scheme() {
    // Runtimes that know request sources (ICoreWebView2_22) are asked for the requests of
    // workers too; the older filter sees documents only.
    HRESULT filtered = E_NOINTERFACE;
    if (auto webview22 = webview_.query<ICoreWebView2_22>(IID_ICoreWebView2_22))
      filtered = webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
          scheme_handler_.filter().c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    if (FAILED(filtered))
      filtered = webview_->AddWebResourceRequestedFilter(scheme_handler_.filter().c_str(),
                                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(filtered))
      return Error{"cannot serve the pages (" + win32::describe_hresult(filtered) + ")"};
    auto handler = make_callback<ICoreWebView2WebResourceRequestedEventHandler,
                                 IID_ICoreWebView2WebResourceRequestedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* request) {
          return scheme_handler_.respond(*environment_.get(), *request);
        });
    EventRegistrationToken token;
    return checked(webview_->add_WebResourceRequested(handler.get(), &token), "serve the pages");
  }

  // The window shows the shell's own pages only: a link elsewhere does not navigate it (nor any
  // frame in it), and no page opens a second window.
  Outcome keep_to_own_origin() {
    auto navigation = make_callback<ICoreWebView2NavigationStartingEventHandler,
                                    IID_ICoreWebView2NavigationStartingEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* navigation) {
          CoTaskString uri;
          const bool own = SUCCEEDED(navigation->get_Uri(uri.put())) &&
                           win32::path_within_origin(narrow(uri.view()), origin_).has_value();
          if (!own) navigation->put_Cancel(TRUE);
          return S_OK;
        });
    EventRegistrationToken token;
    if (Outcome done =
            checked(webview_->add_NavigationStarting(navigation.get(), &token), "guard navigation");
        !done.ok())
      return done;
    if (Outcome done = checked(webview_->add_FrameNavigationStarting(navigation.get(), &token),
                               "guard frame navigation");
        !done.ok())
      return done;
    auto new_window = make_callback<ICoreWebView2NewWindowRequestedEventHandler,
                                    IID_ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* request) {
          // Handled without a new web view: window.open gives null and nothing opens.
          request->put_Handled(TRUE);
          return S_OK;
        });
    return checked(webview_->add_NewWindowRequested(new_window.get(), &token),
                   "refuse new windows");
  }

  // The browser argument lifts the gesture rule; a runtime that still asks is answered yes.
  Outcome allow_autoplay() {
    auto handler = make_callback<ICoreWebView2PermissionRequestedEventHandler,
                                 IID_ICoreWebView2PermissionRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* request) {
          COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
          if (SUCCEEDED(request->get_PermissionKind(&kind)) &&
              kind == COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY)
            request->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
          return S_OK;
        });
    EventRegistrationToken token;
    return checked(webview_->add_PermissionRequested(handler.get(), &token), "allow autoplay");
  }

  Outcome receive_page_messages() {
    auto handler = make_callback<ICoreWebView2WebMessageReceivedEventHandler,
                                 IID_ICoreWebView2WebMessageReceivedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* message) {
          // Only the shell's own pages speak to it; the bridge posts strings only.
          CoTaskString source;
          if (FAILED(message->get_Source(source.put())) ||
              !win32::path_within_origin(narrow(source.view()), origin_))
            return S_OK;
          CoTaskString text;
          if (FAILED(message->TryGetWebMessageAsString(text.put()))) return S_OK;
          const std::string reply = handle_page_message(*this, label_, narrow(text.view()));
          if (!reply.empty()) evaluate(reply);
          return S_OK;
        });
    EventRegistrationToken token;
    return checked(webview_->add_WebMessageReceived(handler.get(), &token), "receive messages");
  }

  // Every failure the runtime reports goes to the recovery policy (process_failure_policy.h),
  // which says what to do and gives up when recoveries come too often.
  void recover_from_process_failures() {
    auto handler = make_callback<ICoreWebView2ProcessFailedEventHandler,
                                 IID_ICoreWebView2ProcessFailedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* failure) {
          COREWEBVIEW2_PROCESS_FAILED_KIND kind;
          if (FAILED(failure->get_ProcessFailedKind(&kind))) return S_OK;
          const ProcessFailure failed = win32::process_failure_from_kind(static_cast<int>(kind));
          // Runtimes with the second arguments name the process ("Audio Service") and why.
          std::string description;
          std::string reason;
          if (auto details = ComPtr<ICoreWebView2ProcessFailedEventArgs>::share(failure)
                                 .query<ICoreWebView2ProcessFailedEventArgs2>(
                                     IID_ICoreWebView2ProcessFailedEventArgs2)) {
            CoTaskString text;
            if (SUCCEEDED(details->get_ProcessDescription(text.put())))
              description = narrow(text.view());
            COREWEBVIEW2_PROCESS_FAILED_REASON why;
            if (SUCCEEDED(details->get_Reason(&why))) reason = std::to_string(why);
          }
          carry_out(recovery_.on_failure(failed, description, std::chrono::steady_clock::now()),
                    failed, description, reason);
          return S_OK;
        });
    EventRegistrationToken token;
    webview_->add_ProcessFailed(handler.get(), &token);
  }

  void carry_out(Recovery recovery, ProcessFailure failure, const std::string& description,
                 const std::string& reason) {
    switch (recovery) {
    case Recovery::none:
      return;
    case Recovery::reload:
      // The session store lives in the browser process and survives a reload.
      if (webview_) webview_->Reload();
      return;
    case Recovery::tell_page: {
      const bool audio =
          win32::utility_service_from_description(description) == win32::UtilityService::audio;
      (void)emit(service_restarted_event, audio ? "\"audio\"" : "\"network\"");
      return;
    }
    case Recovery::new_web_view:
      request_rebuild();
      return;
    case Recovery::give_up: {
      std::string what(describe(failure));
      if (!description.empty()) what += " (" + description + ", reason " + reason + ")";
      // Not from inside the runtime's event: a modal box there would re-enter it.
      post([this, what] {
        end_with(Error{what + ", and the console could not be brought back: it failed three "
                              "times within a minute"});
      });
      return;
    }
    }
  }

  // Never from inside the runtime's own event, and one at a time: a request during start-up or
  // a rebuild is merged into the one under way (RebuildRequests).
  void request_rebuild() {
    if (rebuilds_.request()) post([this] { rebuild(); });
  }

  // A new environment and a new web view in the same window, on the start page (the session
  // store went with the old browser process). Used after the browser process ended and for a
  // page that stays hung.
  void rebuild() {
    serving_ = rebuilds_.begin();
    Outcome made = Done{};
    if (!handing_over_) {
      close_web_view();
      environment_.reset();
      if (window_wanted()) made = build_web_view();
    }
    if (rebuilds_.end(serving_)) {
      post([this] { rebuild(); });
      return;
    }
    if (!made.ok() && window_wanted())
      end_with(
          Error{"the WebView2 web view could not be made again (" + made.error().message + ")"});
  }

  void close_web_view() {
    if (controller_) controller_->Close();
    webview_.reset();
    controller_.reset();
  }

  void close_for_installer() {
    handing_over_ = true;
    if (!controller_) return;
    close_web_view();
    if (browser_exit_watched_) (void)main_thread_.wait_for(browser_exited_, browser_exit_limit);
  }

  void end_with(const Error& error) {
    if (options_.on_fatal)
      options_.on_fatal(error);
    else
      quit(1);
  }

  // Developer and test builds trust one certificate for the dispatch host, and only there:
  // the exact host name and the exact certificate. Release builds name none and rely on the
  // system's trust alone. Runtimes before the event existed simply trust nothing extra. The
  // event covers page resources only, not the WebSocket: README.md beside this file says how
  // the socket gets its trust.
  void trust_dispatch_certificate() {
    if (options_.trusted_host.empty() || options_.trusted_cert_pem.empty()) return;
    auto webview14 = webview_.query<ICoreWebView2_14>(IID_ICoreWebView2_14);
    if (!webview14) return;
    auto handler = make_callback<ICoreWebView2ServerCertificateErrorDetectedEventHandler,
                                 IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* error) {
          CoTaskString uri;
          if (FAILED(error->get_RequestUri(uri.put()))) return S_OK;
          if (win32::host_of(narrow(uri.view())) != trusted_host_) return S_OK;
          ComPtr<ICoreWebView2Certificate> certificate;
          if (FAILED(error->get_ServerCertificate(certificate.put())) || !certificate) return S_OK;
          CoTaskString pem;
          if (FAILED(certificate->ToPemEncoding(pem.put()))) return S_OK;
          if (win32::is_trusted_certificate(narrow(pem.view()), options_.trusted_cert_pem))
            error->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW);
          return S_OK;
        });
    EventRegistrationToken token;
    webview14->add_ServerCertificateErrorDetected(handler.get(), &token);
  }

  // The bridge must be in place before the first page loads: navigation starts only once the
  // runtime has confirmed the script.
  Outcome add_bridge_script() {
    // Top frame only, as on Linux: a frame in a page gets no bridge.
    const std::wstring script =
        widen("if (window.top === window) " + bridge_script(post_expression));
    auto completion = std::make_shared<Completion<IUnknown>>();
    auto added =
        make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [completion](HRESULT result, LPCWSTR) {
              completion->outcome = result;
              completion->done = true;
              return S_OK;
            });
    const HRESULT started =
        webview_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
    if (FAILED(started)) return checked(started, "install the bridge");
    switch (win32::after_wait(wait_for(completion->done), still_wanted())) {
    case AfterWait::go_on:
      return checked(completion->outcome, "install the bridge");
    case AfterWait::stop_quietly:
      return Done{};
    case AfterWait::fail:
      return Error{"the web view did not take the bridge script within 90 seconds"};
    }
    return Done{};
  }

  static Outcome checked(HRESULT result, const char* what) {
    if (SUCCEEDED(result)) return Done{};
    return Error{std::string("cannot ") + what + " (" + win32::describe_hresult(result) + ")"};
  }

  WaitEnd wait_for(const bool& done) { return main_thread_.wait_for(done, runtime_answer_limit); }

  void evaluate(const std::string& script) {
    // Failures (no page yet, a page between loads) are the emitter's to ignore.
    if (webview_) webview_->ExecuteScript(widen(script).c_str(), ignore_script_result_.get());
  }

  void fit_web_view() {
    if (controller_ && window_) controller_->put_Bounds(window_->client_area());
  }

  // Closing the window ends the program.
  void on_window_closed() {
    if (controller_) controller_->Close();
    webview_.reset();
    controller_.reset();
    quit(0);
  }

  HostOptions options_;
  const std::string origin_;
  win32::SchemeHandler scheme_handler_;
  std::string label_;
  WindowSpec window_spec_{};
  std::string trusted_host_;
  std::wstring data_folder_;
  std::wstring browser_arguments_;
  bool grant_microphone_ = false;
  win32::RecoveryPolicy recovery_;
  win32::RebuildRequests rebuilds_;
  unsigned serving_ = 0;        // the rebuild generation start-up or a rebuild serves
  bool handing_over_ = false;   // the web view was closed for the installer
  bool browser_exited_ = false; // the current environment's browser processes have ended
  bool browser_exit_watched_ = false;
  bool com_initialized_ = false;
  win32::MainThread main_thread_;
  std::unique_ptr<win32::MainWindow> window_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> ignore_script_result_;
};

} // namespace

Result<std::unique_ptr<Host>> create_host(HostOptions options) {
  auto host = std::make_unique<WebView2Host>(std::move(options));
  if (Outcome started = host->start(); !started.ok()) return started.error();
  return std::unique_ptr<Host>(std::move(host));
}

} // namespace corvane::platform
