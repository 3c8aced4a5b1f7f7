#pragma once
// Encoder command lines: turning a stored command line into an argument list.
//
// Splitting rule: arguments are separated by blanks (spaces or tabs) outside
// double quotes. A double quote starts or ends a quoted part and is dropped;
// inside a quoted part blanks belong to the argument. There is no escape
// character: a backslash is an ordinary character, so stored Windows-style
// paths survive. `""` on its own gives an empty argument.
//
// Placeholders are filled in after splitting, inside each argument, so a
// value (a file name with quotes or blanks, say) always stays inside the one
// argument its placeholder was in and can never add arguments.
#include <string>
#include <utility>
#include <vector>

namespace kelvoro::audio {

std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Replaces every occurrence of each token (letter case kept) in each
// argument. Where two tokens match at one place the earlier in the list wins
// (so "%SRh" is listed before "%SR"); inserted values are not searched again.
void SubstitutePlaceholders(std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& placeholders);

// Finds the program of an encoder command: the path as given; the same
// without a ".exe" ending and with "oggenc2" read as "oggenc" (stored Windows
// names); then those names on PATH. Backslashes count as folder separators.
// Empty when no executable file is found.
std::string ResolveEncoderProgram(const std::string& program);

} // namespace kelvoro::audio
