#pragma once

// What qdrfix-cli does differently per platform: how text reaches the
// terminal, and how the command line is read.
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// How text is written. Bytes: as it is, for scripts (`-0`), wherever it goes.
enum class Form { Text, Bytes };
// Writes UTF-8 text to stdout or stderr as the terminal, pipe or file needs it.
void Write(std::FILE* stream, std::string_view text, Form form = Form::Text);
// From now on text to a pipe or a file goes as UTF-8 (--utf8), where the
// platform would otherwise write another encoding.
void WriteUtf8();
// Words that say some text went to stdout other than exactly, as the
// encoding lacked a character of it; empty while all went exactly.
std::string InexactOutput();
// Whether the user reads Japanese: their UI language, or on Linux the
// locale that LANGUAGE, LC_ALL, LC_MESSAGES and LANG name.
bool UserReadsJapanese();
// After a failed write to stdout: whether its reader has gone, as after
// `| head -1`, which is no error of the scan.
bool ReaderGone();

// Whether `stream` is a terminal (a console on Windows), where a person
// reads it as it comes.
bool IsTerminal(std::FILE* stream);
// The width in columns of the terminal `stream` is; 80 where it cannot tell.
int TerminalWidth(std::FILE* stream);

// `word` as this platform's shell reads it back exactly, quoted only where
// it needs to be.
std::string QuotedWord(const std::string& word);

// From now on a stop asked for from outside (SIGINT, SIGTERM, SIGHUP;
// Ctrl+C or Ctrl+Break on Windows) sets `stop`, once: a second one ends
// the program at once.
void StopOnSignals(std::atomic<bool>& stop);
// The exit status for the stop that was asked for (128 + the signal), or 0.
int StoppedStatus();

#if defined(_WIN32)
// The arguments of this process's command line as UTF-8, the program's
// name first, read as a Windows user writes them (see the definition).
std::vector<std::string> CommandLineArguments();
#endif

// Help texts that say what this platform does, in English and in Japanese.
extern const char* const kClearAttributesHelp[2];
extern const char* const kOutputHelp[2];
// What --utf8 does; null where the option is not offered.
extern const char* const kUtf8Help[2];

}  // namespace cli
