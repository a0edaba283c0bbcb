/*
 * Terminal output and questions. write_out is the single writer, flushing so standard error and
 * output appear in the order they were written; secho adds ANSI colour and bold only when the
 * target stream is a terminal. read_line is the single reader of standard input: it waits inside a
 * CancellableWait and checks for cancellation before and after, so Ctrl+C, SIGTERM or end of input
 * surface as Aborted or Terminated. prompt, confirm and prompt_choice build a question and loop on
 * read_line until they get an acceptable answer.
 */
#include "brantel/console.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "brantel/signals.hpp"
#include "brantel/text.hpp"

namespace brantel {

namespace {

// Color::None maps to an empty prefix.
const char* ansi(Color c) {
    switch (c) {
        case Color::Red: return "\x1b[31m";
        case Color::Green: return "\x1b[32m";
        case Color::Yellow: return "\x1b[33m";
        case Color::Blue: return "\x1b[34m";
        case Color::Magenta: return "\x1b[35m";
        case Color::Cyan: return "\x1b[36m";
        case Color::White: return "\x1b[37m";
        case Color::None: break;
    }
    return "";
}

}  // namespace

bool is_terminal(bool stderr_stream) { return isatty(stderr_stream ? 2 : 1) == 1; }

// Standard error is flushed before anything goes to standard output, so an earlier error line is
// never overtaken; every write is flushed so text shows at once even through a pipe.
void write_out(std::string_view text, bool to_stderr) {
    std::ostream& os = to_stderr ? std::cerr : std::cout;
    if (!to_stderr) std::cerr.flush();
    os << text;
    os.flush();
}

void echo(std::string_view text, bool to_stderr) {
    std::string line(text);
    line.push_back('\n');
    write_out(line, to_stderr);
}

void secho(std::string_view text, Color fg, bool to_stderr, bool bold) {
    // Redirected output or text with no style gets no escape codes at all.
    if (!is_terminal(to_stderr) || (fg == Color::None && !bold)) {
        echo(text, to_stderr);
        return;
    }
    std::string line;
    if (bold) line += "\x1b[1m";
    line += ansi(fg);
    line.append(text);
    line += "\x1b[0m\n";
    write_out(line, to_stderr);
}

std::string read_line(std::string_view question) {
    // A signal recorded before the question throws here, before the question is shown.
    throw_if_cancelled();
    std::string line;
    bool answered = false;
    {
        // Ctrl+C or SIGTERM once the question shows ends the read; the check
        // below throws.
        detail::CancellableWait waiting;
        if (!question.empty()) write_out(question);
        std::cout.flush();
        std::cerr.flush();
        answered = static_cast<bool>(std::getline(std::cin, line));
    }
    throw_if_cancelled();
    // The check point runs first, so a signal gives its own exception; a plain end of input
    // (Ctrl+D, closed pipe) counts as Aborted.
    if (!answered) throw Aborted();
    // Drops the carriage return of a CRLF line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The default is shown in brackets only when it is not empty; an empty answer returns the default
// (even an empty one) or, with no default, asks again. Example: text "Name", default "x" asks
// "Name [x]: ".
std::string prompt(std::string_view text, const std::optional<std::string>& default_value) {
    std::string question(text);
    if (default_value && !default_value->empty()) question += " [" + *default_value + "]";
    question += ": ";
    while (true) {
        std::string answer = read_line(question);
        if (!answer.empty()) return answer;
        if (default_value) return *default_value;
    }
}

bool confirm(std::string_view text, bool default_value) {
    const std::string question = std::string(text) + (default_value ? " [Y/n]: " : " [y/N]: ");
    while (true) {
        // Case and surrounding spaces are ignored: " Yes " counts as yes; any other non-empty
        // answer prints an error and asks again.
        const std::string answer = to_lower(trim(read_line(question)));
        if (answer.empty()) return default_value;
        if (answer == "y" || answer == "yes") return true;
        if (answer == "n" || answer == "no") return false;
        echo("Error: invalid input", true);
    }
}

// Answers must match a choice exactly, case included; an empty answer returns the default even
// when it is not among the choices.
std::string prompt_choice(std::string_view text, const std::vector<std::string>& choices,
                          const std::optional<std::string>& default_value) {
    std::string question(text);
    question += " (" + join(choices, ", ") + ")";
    if (default_value) question += " [" + *default_value + "]";
    question += ": ";
    while (true) {
        std::string answer = read_line(question);
        if (answer.empty() && default_value) return *default_value;
        for (const auto& c : choices)
            if (c == answer) return answer;
        echo("Error: '" + answer + "' is not one of " + join(choices, ", ") + ".", true);
    }
}

}  // namespace brantel
