#pragma once
// Windows command lines, built as text: the restart of the program and the installer's
// arguments both need them, and the quoting is plain string work that runs on any platform.
#include <string>
#include <string_view>

namespace corvane {

// One argument for a Windows command line, split the way CommandLineToArgvW and the C runtime
// do: `a b` -> `"a b"`, `say "hi"` -> `"say \"hi\""`, `C:\dir\` -> unchanged, `C:\my dir\` ->
// `"C:\my dir\\"`, empty -> `""`.
std::string quote_command_line_argument(std::string_view argument);

} // namespace corvane
