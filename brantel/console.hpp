#pragma once
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brantel {

// End of input at a question: the command ends with "Aborted!" and status 1.
struct Aborted : std::exception {
    const char* what() const noexcept override { return "Aborted!"; }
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

// Reads one line from standard input (without its line break). End of input
// throws Aborted.
std::string read_line();

// "text: " or "text [default]: "; an empty answer takes the default when
// there is one, otherwise the question is asked again.
std::string prompt(std::string_view text, const std::optional<std::string>& default_value = std::nullopt);

// "text [Y/n]: " / "text [y/N]: ". Asked again on any other answer.
bool confirm(std::string_view text, bool default_value = false);

// A prompt whose answer must be one of `choices`: "text (a, b) [default]: ".
std::string prompt_choice(std::string_view text, const std::vector<std::string>& choices,
                          const std::optional<std::string>& default_value = std::nullopt);

}  // namespace brantel
