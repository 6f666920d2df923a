// The build-time transforms that turn content sources into served files.
#include "content/embed_transforms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh source tree in a directory named after the process, so that test
// programs running side by side do not share files. The context points the transforms at that tree
// and supplies the dispatch host.
class EmbedTransforms : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("corvane-embed-test-" + std::to_string(::getpid()));
    fs::create_directories(dir / "client");
    fs::create_directories(dir / "fonts");
    write("client/a.js", "const A = 1;\n");
    // The length is passed because the data starts with a zero byte, which would otherwise end the
    // string at once.
    write("fonts/f.woff2", std::string("\x00\x01\x02\xff", 4));
    context = {dir, "dispatch.example"};
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  fs::path dir;
  corvane::embed::TransformContext context;
};

// The "./alawmulaw" tag stays a reference, while the "client/" tag is replaced by the file's text
// and loses its indentation.
TEST_F(EmbedTransforms, InlinesClientScriptsOnlyOnTheirOwnLine) {
  const std::string html = "<head>\n<script src=\"./alawmulaw\"></script>\n"
                           "  <script src=\"client/a.js\"></script>\n</head>\n";
  EXPECT_EQ(corvane::embed::transform("p.html", html, context),
            "<head>\n<script src=\"./alawmulaw\"></script>\n<script>\nconst A = 1;\n</script>\n"
            "</head>\n");
}

// An HTML parser ends a script at the first "</script>", even inside a string literal. A script
// file that does not exist must throw as well.
TEST_F(EmbedTransforms, RefusesAScriptThatWouldCloseItsElement) {
  write("client/b.js", "const s = '</script>';\n");
  EXPECT_THROW(
      corvane::embed::transform("p.html", "<script src=\"client/b.js\"></script>\n", context),
      std::runtime_error);
  EXPECT_THROW(
      corvane::embed::transform("p.html", "<script src=\"client/none.js\"></script>\n", context),
      std::runtime_error);
}

TEST_F(EmbedTransforms, SubstitutesTheDispatchHostInText) {
  EXPECT_EQ(corvane::embed::transform("index.html", "\"__CORVANE_DISPATCH_HOST__:20014\"", context),
            "\"dispatch.example:20014\"");
}

TEST_F(EmbedTransforms, EmbedsInlineUrlsOfStyleSheetsAsDataUrls) {
  EXPECT_EQ(corvane::embed::transform(
                "s.css", "src: url(\"inline:fonts/f.woff2\") format(\"woff2\");", context),
            "src: url(\"data:font/woff2;base64,AAEC/w==\") format(\"woff2\");");
}

TEST_F(EmbedTransforms, LeavesBinaryFilesUntouched) {
  // The length is 3 bytes of JPEG header plus 25 of placeholder. The placeholder must survive
  // here, although it is replaced in text files.
  const std::string jpeg("\xff\xd8\xff__CORVANE_DISPATCH_HOST__", 28);
  EXPECT_EQ(corvane::embed::transform("assets/logo.png", jpeg, context), jpeg);
}

} // namespace
