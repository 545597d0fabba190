/*
 * Holds what the simulated radios share: reading scripts, writing journals and attaching all
 * three. script_line and read_script are each other's counterpart, with escaping that keeps tabs
 * and newlines inside a field from being taken for separators.
 */
#include "sim/factory/radios.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/path.h"
#include "sim/temp_root.h"

namespace sim
{
namespace
{
std::string unescaped(const std::string &field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); i++) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (field[i] != '\\' || i + 1 == field.size()) {
            text += field[i];
            continue;
        }
        const char next = field[++i];
        if (next == 't')
            text += '\t';
        else if (next == 'n')
            text += '\n';
        else if (next == 'x' && i + 2 < field.size()) {
            // Needs two characters after the "x": "\x41" gives "A", while "\x4" at the end of a
            // field falls through and gives "x4".
            text += char(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            text += next;
    }
    return text;
}

std::string escaped(const std::string &field)
{
    std::string text;
    for (const char c : field) {
        if (c == '\t')
            text += "\\t";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\\')
            text += "\\\\";
        else
            text += c;
    }
    return text;
}
} // namespace

std::vector<ScriptLine> read_script(const char *path)
{
    std::vector<ScriptLine> script;
    // A missing file reads as no lines, so the script comes back empty.
    std::ifstream file(platform_path(path).text);
    for (std::string line; std::getline(file, line);) {
        ScriptLine fields;
        std::istringstream stream(line);
        for (std::string field; std::getline(stream, field, '\t');)
            fields.push_back(unescaped(field));
        // An empty line yields no fields and is left out, so callers can rely on a first field.
        if (!fields.empty())
            script.push_back(std::move(fields));
    }
    return script;
}

void journal_line(const char *path, const std::string &line)
{
    // Joined with its newline beforehand, so that one appending write carries the whole line and
    // threads do not mix theirs.
    const std::string text = line + "\n";
    const int fd = ::open(platform_path(path).text, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, text.data(), text.size());
        close(fd);
    }
}

void attach_radios()
{
    attach_gps();
    attach_bluetooth();
    attach_wifi();
}

std::string script_line(const ScriptLine &fields)
{
    std::string line;
    for (const std::string &field : fields)
        line += (line.empty() ? "" : "\t") + escaped(field);
    return line + "\n";
}

std::vector<std::string> journal_of(const std::string &host_path)
{
    std::vector<std::string> lines;
    std::istringstream text(read_file(host_path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

} // namespace sim
