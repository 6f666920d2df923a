#pragma once
// Source-to-served transforms of the web content, applied by the packing tool at build time.
#include <filesystem>
#include <string>

namespace corvane::embed {

struct TransformContext {
  std::filesystem::path source_dir; // content/
  std::string dispatch_host;        // replaces __CORVANE_DISPATCH_HOST__
};

// Returns the served bytes of one source file. Throws std::runtime_error naming the file on a
// missing include.
//  - every text file: __CORVANE_DISPATCH_HOST__ becomes the dispatch host;
//  - .html: a line holding only <script src="client/NAME.js"></script> is replaced by the script
//    inlined in a <script> element, so the served page stays one entry while its source is split
//    into files that each own one concern;
//  - .css: url("inline:PATH") becomes a data: URL of that file, so fonts travel inside the sheet.
std::string transform(const std::filesystem::path& relative_source, const std::string& bytes,
                      const TransformContext& context);

} // namespace corvane::embed
