// The factory program's configuration file, read as it is at start-up. Input: the file. Whatever it
// holds, the tables stay within their bounds and their texts terminated, a file without a refused line
// gives one case per case line (up to the table's size) and one key per key line, a refused line keeps
// what came before it, and reading the same file again gives the same tables.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "plantcheck/cases.h"
#include "plantcheck/config.h"
#include "platform/log.h"
#include "platform/path.h"
#include "sim/temp_root.h"

namespace
{

constexpr size_t kLongestLine = 255;

void require(bool condition)
{
    if (!condition)
        abort();
}

struct Lines {
    int cases = 0, keys = 0;
};

// Lines as the program reads them: a carriage return is dropped, a longer line cut.
Lines count_lines(const std::string &text)
{
    Lines lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line;
        for (size_t i = start; i < end && line.size() < kLongestLine; i++)
            if (text[i] != '\r')
                line += text[i];
        line += '\n';
        if (isdigit(uint8_t(line[0])))
            lines.cases++;
        else if (line.compare(0, 3, "key") == 0)
            lines.keys++;
        start = end + 1;
    }
    return lines;
}

bool terminated(const char (&text)[CONFIG_NAME_SIZE])
{
    return memchr(text, '\0', sizeof text) != nullptr;
}

struct Folder {
    sim::TempRoot root;
    Folder()
    {
        platform_set_log_hook([](void *, int, const char *, const char *) {}, nullptr);
    }
};

const Folder &make_folder()
{
    // A file is written for every input: in memory, where there is such a folder.
    if (!getenv("TMPDIR") && access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
    static const Folder folder;
    return folder;
}

void check_tables(const Lines &lines, int result)
{
    require(result == 0 || result == -1);
    require(config.case_count >= 0 && config.case_count <= CASE_TABLE_SIZE);
    require(config.key_count >= 0 && config.key_count <= KEY_TABLE_SIZE);
    if (result == 0)
        require(config.case_count == std::min(lines.cases, CASE_TABLE_SIZE) &&
                config.key_count == lines.keys);
    else
        require(config.case_count <= lines.cases && config.key_count <= lines.keys);
    for (int id = -1; id <= CASE_TABLE_SIZE; id++)
        require(is_case_enabled(id) == (id >= 0 && id < CASE_TABLE_SIZE && config.cases[id].enabled != 0));
    for (int id = config.case_count; id < CASE_TABLE_SIZE; id++)
        require(config.cases[id].id == 0 && config.cases[id].enabled == 0);
    for (int i = 0; i < config.key_count; i++) {
        const KeyEntry &key = config.keys[i];
        require(terminated(key.name) && terminated(key.label) && *key.name && key.code >= 0 &&
                key.code <= 255);
        require(has_key_named(key.name) && (*key.label != '\0') == (key_type_of(key.name) >= 0));
    }
    for (const auto &name : config.sensor_names)
        require(terminated(name));
    // The menus are made of the enabled rows.
    for (const CaseList *table : {&kAutomaticCases, &kSingleCases, &kSuggestedCases, &kBackgroundCases})
        for (const bool bare_board : {false, true}) {
            const CaseList list = enabled_cases(*table, bare_board);
            require(list.count >= 0 && list.count <= table->count);
            for (const TestCase &row : list)
                require(is_case_enabled(row.id) && !(bare_board && row.id == CASE_LCD));
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Folder &folder = make_folder();
    const std::string text(reinterpret_cast<const char *>(data), size);
    folder.root.write("/productinfo/PCBA.conf", text);

    const int result = parse_config();
    check_tables(count_lines(text), result);
    const Config first = config;
    require(parse_config() == result && memcmp(&first, &config, sizeof config) == 0);
    return 0;
}
