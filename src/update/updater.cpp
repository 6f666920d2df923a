/*
 * Finds, fetches, verifies and starts an update. build() refuses unusable settings up front, so
 * the later steps can rely on a known platform, a parsed running version and a valid install mode.
 * check() asks the endpoints in order and yields an offer or nothing; download() collects the
 * offered package in memory and returns it only once its signature matches; install() has an
 * installer prepared from those bytes and launches it. install() does no verification itself, so
 * it must be given bytes that download() returned, as download_and_install() does.
 */
#include "update/updater.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "update/endpoint_address.h"
#include "update/hand_over.h"
#include "update/manifest.h"
#include "update/minisign_verify.h"
#include "update/update_directory.h"

namespace corvane::update {
namespace {

// A manifest is a few kilobytes; a server streaming without end must not fill the memory.
constexpr std::size_t manifest_size_limit = 16 * 1024 * 1024;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(b)) == a;
         });
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

HttpOptions http_options(const UpdaterSettings& settings, const std::string& running_version) {
  HttpOptions options;
  options.user_agent = "mcptt-corvane-updater/" + running_version;
  options.extra_ca_pem = settings.extra_ca_pem;
  options.accept_invalid_certs = settings.dangerous_accept_invalid_certs;
  options.accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
  options.connect_time_limit = settings.connect_time_limit;
  options.stall_time_limit = settings.stall_time_limit;
  return options;
}

} // namespace

// _Exit runs no destructors or atexit handlers and need not flush open streams, so buffered output
// is flushed first.
void InstallHooks::default_end_process() {
  std::fflush(nullptr);
  std::_Exit(0);
}

// `settings` and `context` are moved from here, so the later initialisers read the members
// instead. Members are initialised in declaration order, so settings_ and context_ must stay
// declared ahead of platform_keys_ and http_. The platform is dereferenced without a test because
// build() has already made one.
Updater::Updater(UpdaterSettings settings, UpdaterContext context, SemVer running, InstallMode mode)
    : settings_(std::move(settings)), context_(std::move(context)), running_(std::move(running)),
      mode_(mode), platform_keys_(update::platform_keys(*context_.platform)),
      http_(http_options(settings_, context_.running_version)) {}

Result<Updater> Updater::build(const UpdaterSettings& settings, UpdaterContext context) {
  if (settings.endpoints.empty()) return fail("no update endpoint is configured");
  // Unless insecure transport is allowed, a single endpoint without https refuses the whole
  // configuration, even when the others use it.
  for (const auto& endpoint : settings.endpoints)
    if (!starts_with_ignoring_case(endpoint, "https://") &&
        !settings.dangerous_insecure_transport_protocol)
      return fail("update endpoint " + endpoint + " does not use https");
  if (!context.platform) return fail("this system or processor is not supported by the updater");
  if (!platform::current_executable_path()) return fail("the program cannot find its own file");
  auto running = parse_semver(context.running_version);
  if (!running) return fail("the running version is not a semantic version");
  auto mode = parse_install_mode(settings.windows.install_mode);
  if (!mode) return fail("unknown install mode \"" + settings.windows.install_mode + "\"");
  if (context.temp_root.empty()) {
    std::error_code error;
    context.temp_root = std::filesystem::temp_directory_path(error);
    if (error) return fail("no temporary directory: " + error.message());
  }
  return Updater(settings, std::move(context), std::move(running).value(), *mode);
}

// Endpoints are tried in order until one yields a readable manifest. `remembered` holds the latest
// transport, size or parse error and is cleared by a success, so one dead endpoint does not fail
// the check. A status outside 2xx is skipped without touching it: a timeout followed by a 404
// reports the timeout, while 404s alone give the general message further down.
Result<std::optional<OfferedUpdate>> Updater::check() const {
  const PlatformFacts& platform = *context_.platform;
  const EndpointFacts facts{context_.running_version, platform.os, platform.arch,
                            platform.installer_kind.value_or("unknown")};
  std::optional<Error> remembered;
  std::optional<Manifest> manifest;
  std::string manifest_json;

  for (const auto& endpoint : settings_.endpoints) {
    HttpRequest request{expand_endpoint(endpoint, facts), "application/json",
                        settings_.dangerous_insecure_transport_protocol,
                        settings_.check_time_limit};
    std::string body;
    bool too_large = false;
    auto answer = http_.get(request, [&](const ResponseHead& head, auto piece) {
      if (!is_success(head.status)) return false; // its body is of no use
      if (body.size() + piece.size() > manifest_size_limit) return too_large = true, false;
      body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      return true;
    });
    if (!answer.ok()) {
      remembered = answer.error();
      continue;
    }
    const long status = answer.value().head.status;
    // 204 means no update and settles the check at once: later endpoints are not asked and earlier
    // errors are dropped.
    if (status == 204) return std::optional<OfferedUpdate>{};
    if (!is_success(status)) continue;
    if (too_large) {
      remembered = fail("the update manifest at " + request.url + " is too large");
      continue;
    }
    auto read = read_manifest(body);
    if (!read.ok()) {
      remembered = read.error();
      continue;
    }
    manifest = std::move(read).value();
    manifest_json = std::move(body);
    remembered.reset();
    break;
  }
  if (remembered) return *remembered;
  if (!manifest) return fail("could not fetch a valid release manifest from the update server");

  // The platform entry is chosen before the versions are compared: a manifest without an entry
  // for this platform fails the check even when it offers nothing newer.
  auto entry = choose_platform_entry(*manifest, platform_keys_);
  if (!entry.ok()) return entry.error();
  // An equal version is no offer either. Build metadata counts: with 1.0.0 running, 1.0.0+1 is
  // offered and 0.9.9 is not.
  if (compare_versions(manifest->version, running_) <= 0) return std::optional<OfferedUpdate>{};
  return std::optional<OfferedUpdate>{OfferedUpdate{manifest->version, entry.value().url,
                                                    entry.value().signature, manifest->notes,
                                                    manifest->pub_date, std::move(manifest_json)}};
}

Result<std::vector<std::uint8_t>> Updater::download(const OfferedUpdate& update,
                                                    const ProgressCallback& progress,
                                                    const FinishedCallback& finished) const {
  std::vector<std::uint8_t> package;
  bool first_piece = true;
  bool out_of_memory = false;
  bool too_large = false;
  const std::uint64_t size_limit = settings_.package_size_limit;
  const auto time_limit = settings_.download_time_limit;
  HttpRequest request{update.download_url, "application/octet-stream", true, time_limit};
  const auto started = std::chrono::steady_clock::now();
  // A limit of zero switches this deadline off. The clock is steady, so a change of the system
  // time does not shift it.
  auto past_deadline = [&] {
    return time_limit.count() > 0 && std::chrono::steady_clock::now() - started >= time_limit;
  };
  bool timed_out = false;
  auto answer = http_.get(request, [&](const ResponseHead& head, auto piece) {
    if (!is_success(head.status)) return false;
    // The client ends the request at the deadline too; checking here holds it for a trickle
    // whatever client carries the bytes.
    if (past_deadline()) return timed_out = true, false;
    // Refused before anything is held: an announced length over the limit stops the transfer
    // at its first piece, and an unannounced one at the piece that would pass it.
    if ((head.content_length && *head.content_length > size_limit) ||
        package.size() + piece.size() > size_limit)
      return too_large = true, false;
    try {
      // Reserving the announced size keeps the peak near the package size: growing by
      // doubling would briefly hold the old and the new buffer.
      if (first_piece && head.content_length) package.reserve(*head.content_length);
      first_piece = false;
      package.insert(package.end(), piece.begin(), piece.end());
    } catch (const std::bad_alloc&) {
      return out_of_memory = true, false;
    } catch (const std::length_error&) {
      // reserve throws this for a length beyond the vector's max_size, which can get here when the
      // configured limit is that high.
      return out_of_memory = true, false;
    }
    if (progress) progress(piece.size(), head.content_length);
    return true;
  });
  const std::string deadline_missed =
      "the update download did not finish within " + std::to_string(time_limit.count()) + " s";
  if (!answer.ok()) {
    // A transfer the client ended at the deadline arrives as a plain failure, so the clock is
    // asked again to report the time limit rather than a broken connection.
    if (past_deadline()) return fail(deadline_missed);
    return fail("the update download broke off: " + answer.error().message);
  }
  if (timed_out) return fail(deadline_missed);
  const ResponseHead& head = answer.value().head;
  if (!is_success(head.status))
    return fail("Download request failed with status: " + std::to_string(head.status) + " " +
                reason_phrase(head.status, head.reason));
  if (too_large)
    return fail("the update package is larger than the limit of " + std::to_string(size_limit) +
                " bytes");
  if (out_of_memory) return fail("the update package does not fit in memory");
  // Signals that the bytes have arrived, not that they are accepted: the signature is checked next
  // and can still fail.
  if (finished) finished();

  if (auto verified = minisign::verify_package(package, update.signature, settings_.pubkey);
      !verified.ok())
    return verified.error(); // the package goes with this function's frame, never to disk
  return package;
}

Outcome Updater::install(const OfferedUpdate& update,
                         std::span<const std::uint8_t> verified) const {
  HandOverPlan plan{
      context_.product_name, update.version.canonical(),       context_.platform->os, mode_,
      context_.args,         settings_.windows.installer_args, context_.temp_root};
  auto prepared = prepare_installer(verified, plan);
  if (!prepared.ok()) return prepared.error();
  // Preparation comes first so that its failure can return before the shell has let go of
  // anything. From here on a failed launch has a release to undo, which is why that branch calls
  // resume_after_failed_launch.
  context_.hooks.release_before_launch();
  if (auto started = context_.hooks.launch(prepared.value().launch); !started.ok()) {
    remove_update_directory(prepared.value().directory);
    context_.hooks.resume_after_failed_launch();
    return started.error();
  }
  // Clean-up waits for a successful launch, since the program keeps running after a failed one. It
  // must precede end_process, whose default does not return; `Done` is reached only with a hook
  // that does.
  context_.hooks.cleanup_before_exit();
  context_.hooks.end_process();
  return Done{};
}

Outcome Updater::download_and_install(const OfferedUpdate& update, const ProgressCallback& progress,
                                      const FinishedCallback& finished) const {
  auto package = download(update, progress, finished);
  if (!package.ok()) return package.error();
  return install(update, package.value());
}

} // namespace corvane::update
