#pragma once
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brantel {

// A cancelled run: end of input at a question, Ctrl+C at a question or while a
// child runs. The command's clean-up runs as the stack unwinds, then it ends
// with "Aborted!" and status 1. Not a std::exception on purpose: a handler
// that catches std::exception to report a failed step must never swallow a
// cancellation and go on to the next step. Never catch it with (...) without
// rethrowing.
struct Aborted {
    const char* what() const noexcept { return "Aborted!"; }
};

// SIGTERM or SIGHUP: the signal went on to a running child; clean-up runs as
// the stack unwinds, then the process ends by that signal (status 128 + n).
struct Terminated {
    int signal_number;
    const char* what() const noexcept { return "Terminated"; }
};

// Ends the command with a given status once the stack has unwound.
struct ExitRequest : std::exception {
    int status;
    explicit ExitRequest(int s) : status(s) {}
    const char* what() const noexcept override { return "exit"; }
};

enum class Color { None, Red, Green, Yellow, Blue, Magenta, Cyan, White };

// Prints the text and a line break; colour only when the stream is a terminal.
void echo(std::string_view text, bool to_stderr = false);
void secho(std::string_view text, Color fg, bool to_stderr = false, bool bold = false);
// Prints without a line break and flushes.
void write_out(std::string_view text, bool to_stderr = false);

bool is_terminal(bool stderr_stream = false);

// Shows `question` (when given, flushed, no line break added) and reads one
// line from standard input (without its line break). End of input throws
// Aborted; so does Ctrl+C from the moment the question shows (Terminated for
// SIGTERM or SIGHUP).
std::string read_line(std::string_view question = "");

// "text: " or "text [default]: "; an empty answer takes the default when
// there is one, otherwise the question is asked again.
std::string prompt(std::string_view text, const std::optional<std::string>& default_value = std::nullopt);

// "text [Y/n]: " / "text [y/N]: ". Asked again on any other answer.
bool confirm(std::string_view text, bool default_value = false);

// A prompt whose answer must be one of `choices`: "text (a, b) [default]: ".
std::string prompt_choice(std::string_view text, const std::vector<std::string>& choices,
                          const std::optional<std::string>& default_value = std::nullopt);

}  // namespace brantel
