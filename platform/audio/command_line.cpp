/*
 * Turns a stored encoder command line into separate arguments, fills in their placeholders and
 * finds the program on disk. The functions share no state and work on what they are passed, apart
 * from the file system and PATH lookups. Splitting has to come before substitution, or blanks and
 * quotes in an inserted value would be read as syntax.
 */
#include "platform/audio/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro::audio {

std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> args;
    std::string current;
    // Tells an empty argument from no argument, which current alone cannot: -b "" a"b c"d gives
    // -b, an empty argument and ab cd.
    bool inArg = false;
    bool quoted = false;
    for (char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (inArg) {
                args.push_back(current);
                current.clear();
                inArg = false;
            }
        } else {
            current += c;
            inArg = true;
        }
    }
    // Also ends an argument whose closing quote is missing; it runs to the end of the line.
    if (inArg)
        args.push_back(current);
    return args;
}

void SubstitutePlaceholders(std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& placeholders)
{
    // One pass over each argument: at every position the first token (in the
    // order given) that matches is replaced, and scanning goes on after it.
    for (std::string& arg : args) {
        std::string out;
        size_t pos = 0;
        while (pos < arg.size()) {
            bool replaced = false;
            for (const auto& [token, value] : placeholders) {
                // An empty token would match everywhere without moving pos, and the loop would
                // never end.
                if (!token.empty() && arg.compare(pos, token.size(), token) == 0) {
                    out += value;
                    pos += token.size();
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                out += arg[pos++];
        }
        arg.swap(out);
    }
}

namespace {

bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    // Directories can carry the execute bit too, hence the test for a regular file.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix)
{
    if (s.size() < suffix.size())
        return false;
    return std::equal(suffix.rbegin(), suffix.rend(), s.rbegin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

} // namespace

// C:\Enc\OggEnc2.exe gives the folder C:/Enc/ and the names OggEnc2.exe, OggEnc2 and oggenc, tried
// in that order.
std::string ResolveEncoderProgram(const std::string& program)
{
    std::string path = program;
    std::replace(path.begin(), path.end(), '\\', '/');
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty())
        return {};

    std::vector<std::string> names{base};
    if (EndsWithNoCase(base, ".exe"))
        names.push_back(base.substr(0, base.size() - 4));
    // n is fixed beforehand and names is indexed, since push_back grows the vector and may move
    // its elements.
    for (size_t i = 0, n = names.size(); i < n; ++i) {
        std::string lower = names[i];
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "oggenc2")
            names.push_back("oggenc");
    }

    if (!dir.empty()) {
        for (const std::string& n : names)
            if (IsExecutableFile(dir + n))
                return dir + n;
    }
    const char* env = std::getenv("PATH");
    const std::string searchPath = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    // Names form the outer loop, so an earlier name in the last folder beats a later name in the
    // first.
    for (const std::string& n : names) {
        size_t start = 0;
        while (start <= searchPath.size()) {
            size_t end = searchPath.find(':', start);
            if (end == std::string::npos)
                end = searchPath.size();
            const std::string folder = searchPath.substr(start, end - start);
            // Empty and relative PATH entries are skipped, so this search does not depend on the
            // working directory.
            if (!folder.empty() && folder[0] == '/') {
                const std::string candidate = folder + "/" + n;
                if (IsExecutableFile(candidate))
                    return candidate;
            }
            start = end + 1;
        }
    }
    return {};
}

} // namespace kelvoro::audio
