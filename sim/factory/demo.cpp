// Walks through the real factory program on simulated devices and saves what its screen shows.

#include <cstdio>
#include <filesystem>
#include <numeric>

#include "plantcheck/config.h"
#include "plantcheck/results.h"
#include "platform/system.h"
#include "sim/factory/harness.h"

namespace
{
class Album
{
public:
    explicit Album(std::filesystem::path folder) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
    }

    void add(const std::string &name, const char *step, const sim::Screen &screen)
    {
        // Counting up first starts the names at 1, as in plantcheck-1-root-menu.png, and keeps the
        // files in the order of the walk.
        const std::string file = folder_ / ("plantcheck-" + std::to_string(++count_) + "-" + name + ".png");
        screen.save_png(file);
        printf("%-58s %s\n", step, file.c_str());
    }

private:
    std::filesystem::path folder_;
    int count_ = 0;
};

// As if an earlier shift had passed the display and failed the touch panel.
std::string earlier_results()
{
    ResultFile file;
    // All entries start as not tested; the first three are overwritten after the loop.
    for (uint8_t id = 0; id < RESULT_ENTRIES; id++)
        file.entries[id] = {0, id, 1, RESULT_NOT_TESTED};
    file.entries[0].result = file.entries[2].result = RESULT_PASS;
    file.entries[1].result = RESULT_FAIL;
    return sim::pack(&file);
}

void walk(Album album)
{
    // Declared before the phone, so that it is destroyed after it. The files go in before the
    // harness exists, so the program finds them when it starts.
    const sim::TempRoot root;
    std::vector<int> all_cases(CASE_TABLE_SIZE);
    std::iota(all_cases.begin(), all_cases.end(), 0);
    root.write("/productinfo/PCBA.conf", sim::case_lines(all_cases));
    root.write(PHONE_RESULT_FILE, earlier_results());

    sim::Harness phone(root);
    album.add("root-menu", "plantcheck starts in its root menu", phone.wait_for_menu());
    phone.choose("整机单项测试");
    // Waiting for the menu after an input keeps the next key from reaching the screen before it.
    phone.wait_for_menu();
    phone.press(KEY_VOLUMEDOWN);
    album.add("test-menu", "a tap opens the single tests, volume down moves the band", phone.wait_for_menu());
    phone.press(KEY_VOLUMEUP);
    phone.wait_for_log("zozaviz reading");
    std::vector<sim::Point> left_column;
    // Gives twelve points, from y = 35 to 35 + 11 * 71 = 816.
    for (int y = 35; y < 854; y += 71)
        left_column.push_back({40, y});
    phone.stroke(left_column);
    album.add("test", "volume up runs the touch panel test; a stroke marks the cells it crosses",
              phone.wait_for_picture("the left column marked", [](const sim::Screen &screen) {
                  // Row 816 holds the last point of the stroke, so green there shows that its end
                  // has been drawn.
                  return screen.pixel(0, 816) == 0x00FF00;
              }));
    phone.press(KEY_POWER);
    phone.wait_for_menu();
    phone.press(KEY_POWER);
    phone.wait_for_screen("工厂测试模式");
    phone.choose("整机测试结果");
    album.add("results", "the result list shows a result file made up for the demo", phone.wait_for_menu());
    phone.press(KEY_POWER);
    phone.wait_for_screen("工厂测试模式");
    phone.tap("下一页");
    album.add("root-page-2", "the middle square turns the root menu's page", phone.wait_for_menu());

    phone.choose("重启");
    const int status = phone.wait_for_exit();
    const std::string actions = root.read(PLATFORM_ACTIONS_FILE);
    // The file may hold other actions before this one, so the text is printed from here on. It
    // brings its own newline.
    const size_t reboot = actions.find("reboot");
    // Under a path root android_reboot records its line and exits with status 0, so both signs are
    // required.
    if (status != 0 || reboot == std::string::npos)
        throw std::runtime_error("no reboot was asked for\n" + phone.report());
    printf("the restart item ends the program, asking for: %s", actions.c_str() + reboot);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // The album is made inside the try because creating its folder can throw as well. A failed
    // walk exits with 1, wrong usage with 2.
    try {
        walk(Album(argv[1]));
        return 0;
    } catch (const std::exception &error) {
        fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
