// Build-time packer of the web content: transforms each source file into its served form,
// writes that form to --out-dir (so pages can be tested in a plain browser byte for byte as the
// shell serves them) and emits a C++ file holding one raw brotli stream per entry.
#include "content/embed_transforms.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Item {
  std::string key;    // "/index.html"
  fs::path source;    // relative to the source dir
  std::string served; // bytes as served
  std::string compressed;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_if_changed(const fs::path& path, const std::string& bytes) {
  if (fs::exists(path) && read_file(path) == bytes) return;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &out_size, reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(out_size);
  return out;
}

std::string policy_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

std::string content_type_of(const std::string& key, const std::string& served) {
  // The logos hold JPEG data under .png names; type them by their content.
  if (served.size() >= 3 && static_cast<unsigned char>(served[0]) == 0xFF &&
      static_cast<unsigned char>(served[1]) == 0xD8 &&
      static_cast<unsigned char>(served[2]) == 0xFF)
    return "image/jpeg";
  if (key.ends_with(".html")) return "text/html; charset=utf-8";
  if (key.ends_with(".css") || key.ends_with(".css.orange")) return "text/css; charset=utf-8";
  if (key == "/alawmulaw") return "text/javascript; charset=utf-8";
  if (key.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

std::string cpp_bytes(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 5);
  char cell[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%u,", static_cast<unsigned char>(bytes[i]));
    out += cell;
    if (i % 24 == 23) out += '\n';
  }
  return out;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
  try {
    fs::path out_cpp, out_dir;
    corvane::embed::TransformContext context;
    std::vector<Item> items;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--out-cpp")
        out_cpp = value();
      else if (arg == "--out-dir")
        out_dir = value();
      else if (arg == "--source-dir")
        context.source_dir = value();
      else if (arg == "--dispatch-host")
        context.dispatch_host = value();
      else if (const auto eq = arg.find('='); arg.starts_with('/') && eq != std::string::npos)
        items.push_back({arg.substr(0, eq), arg.substr(eq + 1), {}, {}});
      else
        throw std::runtime_error("unexpected argument " + arg);
    }
    if (out_cpp.empty() || out_dir.empty() || context.source_dir.empty() || items.empty())
      throw std::runtime_error("usage: corvane-embed --out-cpp F --out-dir D --source-dir S "
                               "--dispatch-host H /key=source...");

    std::string codec_hash;
    for (Item& item : items) {
      item.served = corvane::embed::transform(item.source,
                                              read_file(context.source_dir / item.source), context);
      item.compressed = brotli(item.served);
      write_if_changed(out_dir / item.key.substr(1), item.served);
      if (item.key == "/alawmulaw") codec_hash = policy_hash(item.served);
    }

    std::string cpp = "// Generated by corvane-embed. Do not edit.\n"
                      "#include \"content/content_table.h\"\n\n"
                      "namespace corvane::content {\nnamespace {\n";
    for (std::size_t i = 0; i < items.size(); ++i)
      cpp += "const std::uint8_t k" + std::to_string(i) + "[] = {\n" +
             cpp_bytes(items[i].compressed) + "};\n";
    cpp += "} // namespace\n\nextern const Entry kEntries[];\nconst Entry kEntries[] = {\n";
    for (std::size_t i = 0; i < items.size(); ++i)
      cpp += "  {" + cpp_string(items[i].key) + ", " +
             cpp_string(content_type_of(items[i].key, items[i].served)) + ", k" +
             std::to_string(i) + ", sizeof k" + std::to_string(i) + ", " +
             std::to_string(items[i].served.size()) + "},\n";
    cpp += "};\nextern const std::size_t kEntryCount;\nconst std::size_t kEntryCount = " +
           std::to_string(items.size()) + ";\nextern const char kCodecPolicyHash[];\n" +
           "const char kCodecPolicyHash[] = " + cpp_string(codec_hash) +
           ";\n\n} // namespace corvane::content\n";
    write_if_changed(out_cpp, cpp);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "corvane-embed: " << error.what() << "\n";
    return 1;
  }
}
