/*
 * Turns one source file into its served bytes, choosing the steps by extension. HTML goes through
 * the script inliner and style sheets through the URL inliner, then the dispatch host is filled
 * in; files that are not text come back untouched. Included files are read relative to the
 * context's source directory, and a failed read ends the transform with an exception.
 */
#include "content/embed_transforms.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/base64.h"

namespace corvane::embed {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: it would match at every position and the loop would
// never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string trim(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r");
  return std::string(line.substr(first, last - first + 1));
}

std::string inline_client_scripts(const std::string& html, const TransformContext& context) {
  static constexpr std::string_view kOpen = "<script src=\"client/";
  static constexpr std::string_view kClose = "\"></script>";
  std::string out;
  std::istringstream lines(html);
  for (std::string line; std::getline(lines, line);) {
    const std::string bare = trim(line);
    if (bare.starts_with(kOpen) && bare.ends_with(kClose)) {
      // The 7 is the length of "client/", which stays part of the path. For a.js the bare line has
      // 35 characters, so this takes 35 - 13 - 11 = 11 from offset 13: client/a.js.
      const std::string src =
          bare.substr(kOpen.size() - 7, bare.size() - (kOpen.size() - 7) - kClose.size());
      const std::string script = read_file(context.source_dir / src);
      // A literal "</script" inside a script would end the inlined element early.
      if (script.find("</script") != std::string::npos)
        throw std::runtime_error(src + " contains </script and cannot be inlined");
      out += "<script>\n" + script + (script.ends_with('\n') ? "" : "\n") + "</script>\n";
    } else {
      out += line + "\n";
    }
  }
  // The loop ends every line with a newline, so the last one is taken back when the page had none
  // there.
  if (!html.ends_with('\n') && !out.empty()) out.pop_back();
  return out;
}

std::string base64_of(const std::string& bytes) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string media_type_of(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".svg") return "image/svg+xml";
  throw std::runtime_error("no media type known for " + path.string());
}

// `from` marks the first byte of the sheet not yet copied. The search goes on in the source, so
// inserted data is not scanned again.
std::string inline_css_urls(const std::string& css, const TransformContext& context) {
  static constexpr std::string_view kOpen = "url(\"inline:";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = css.find(kOpen); at != std::string::npos; at = css.find(kOpen, from)) {
    const std::size_t path_start = at + kOpen.size();
    const std::size_t path_end = css.find("\")", path_start);
    if (path_end == std::string::npos) throw std::runtime_error("unterminated url(\"inline:...\")");
    const std::filesystem::path file = css.substr(path_start, path_end - path_start);
    out.append(css, from, at - from);
    out += "url(\"data:" + media_type_of(file) + ";base64," +
           base64_of(read_file(context.source_dir / file)) + "\")";
    from = path_end + 2;
  }
  out.append(css, from);
  return out;
}

// extension() yields only the last suffix, so a sheet named x.css.orange is recognised by .orange.
bool is_text(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".html" || ext == ".js" || ext == ".css" || ext == ".orange";
}

} // namespace

std::string transform(const std::filesystem::path& relative_source, const std::string& bytes,
                      const TransformContext& context) {
  if (!is_text(relative_source)) return bytes;
  std::string text = bytes;
  const std::string ext = relative_source.extension().string();
  if (ext == ".html") text = inline_client_scripts(text, context);
  if (ext == ".css" || ext == ".orange") text = inline_css_urls(text, context);
  // Comes last so that the marker is also replaced inside the scripts inlined above.
  replace_all(text, "__CORVANE_DISPATCH_HOST__", context.dispatch_host);
  return text;
}

} // namespace corvane::embed
