// Text from outside (file names, field values, the library's log lines,
// FFmpeg's messages) made safe to print: a name such as
// "x\e]0;PWNED\a.wav" must neither retitle the terminal nor, with a newline,
// forge a line of its own.
#ifndef TAVLO_CLI_TERMINAL_TEXT_H
#define TAVLO_CLI_TERMINAL_TEXT_H

#include <string>
#include <string_view>

namespace tavlo::cli {

// `text` with every control character written out: newline, carriage
// return and tab as \n, \r and \t; the other C0 characters and DEL as \xHH;
// the C1 characters (U+0080 to U+009F) as \uHHHH; and each byte that is not
// part of valid UTF-8 as \xHH. Everything else, backslashes included, is kept.
std::string TerminalText(std::string_view text);

// JSON text (nlohmann's dump) with DEL and the C1 characters, which JSON
// lets through raw, escaped as \u007f and \u0080 to \u009f: the same
// document, safe on a terminal. The C0 characters are escaped by the dump.
std::string TerminalJson(std::string json_text);

// An output's name in a message: "standard output" for "-", else TerminalText.
std::string OutputName(const std::string& output);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_TERMINAL_TEXT_H
