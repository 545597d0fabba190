// The touch panel and multitouch tests on simulated panels of either protocol.

#include "tests/plantcheck/phone.h"

namespace
{
using sim::Point;

constexpr sim::Rgb kYellow = 0xFFFF00;

struct Panel {
    const char *name;
    bool contact_reports;
    int minimum;
};

// The strokes below are given in screen pixels and stay the same for all three panels, whatever
// their names, ways of reporting and minimums.
constexpr Panel kPanels[] = {{"focaltech_ts", false, 0}, {"gt1x", true, 1000}, {"icn85xx_ts", false, 100}};

// On a screen of 480 x 854 the cells are 80 x 71.
std::vector<Point> column(int x)
{
    std::vector<Point> points;
    // Twelve cell centres, from 35 to 35 + 71 * 11 = 816.
    for (int row = 0; row < 12; row++)
        points.push_back({x, 35 + 71 * row});
    return points;
}

// The centres of the four inner columns. The outer two, at 40 and 440, belong to column(), so two
// columns and two rows together cover the border.
std::vector<Point> row(int y)
{
    return {{120, y}, {200, y}, {280, y}, {360, y}};
}

// A pixel on an edge that only this cell has.
std::vector<Point> left_edges()
{
    std::vector<Point> points;
    for (int row = 0; row < 12; row++)
        points.push_back({0, 35 + 71 * row});
    return points;
}

bool all_of_colour(const sim::Screen &screen, const std::vector<Point> &points, sim::Rgb colour)
{
    for (const Point &point : points)
        if (screen.pixel(point.x, point.y) != colour)
            return false;
    return true;
}

struct Touch : Phone {
    // Replaces the board's own panel; this must happen before start(), which hands the board to
    // the phone.
    void use(const Panel &panel)
    {
        board.inputs[sim::Board::kTouchPanel] =
            sim::touch_panel(panel.name, panel.contact_reports, panel.minimum);
    }

    void run(const char *title)
    {
        phone->choose(title);
        // Both lines are needed: the question waits for keys and the panel is being read. A stroke
        // sent earlier could be missed.
        wait_for_logs({"waite key", "zozaviz reading"});
    }
};

TEST_F(Touch, TheTouchPanelPassesOnceEveryBorderCellIsTouched)
{
    for (const Panel &panel : kPanels) {
        SCOPED_TRACE(panel.name);
        use(panel);
        start({1});
        run("触摸屏");
        // Left and right columns, then the top and bottom rows: 12 + 12 + 4 + 4 = 32 border cells.
        for (const auto &stroke : {column(40), column(440), row(35), row(816)})
            phone->stroke(stroke);
        std::vector<Point> edges = left_edges();
        for (int i = 0; i < 12; i++)
            edges.push_back({479, 35 + 71 * i});
        // The top and bottom edges at the centre of each of the six columns; 12 * 71 = 852 is
        // where the last row ends.
        for (int j = 0; j < 6; j++)
            edges.insert(edges.end(), {{40 + 80 * j, 0}, {40 + 80 * j, 852}});
        phone->wait_for_picture("every cell green", [&](const sim::Screen &screen) {
            return all_of_colour(screen, edges, kGreen);
        });
        EXPECT_EQ(result_of(1), 1);
    }
}

TEST_F(Touch, TheMiddleOfTheScreenAndSmallStepsMarkNoCell)
{
    start({1});
    run("触摸屏");
    phone->stroke(column(40));
    // Runs through the inner cells alone, so it may not mark anything.
    phone->stroke({{240, 300}, {240, 427}, {300, 500}});
    // The last point drawn stays the one that a slow finger is measured from, so the line to the
    // middle starts there.
    phone->stroke({{440, 100}, {450, 110}, {455, 115}, {460, 120}, {240, 600}});
    std::vector<Point> right;
    // The stroke begins at y = 100, in row 1 (71 to 141), whose edge pixel at 35 + 71 = 106 must
    // be green. Rows 2 to 11 were not touched and stay red.
    for (int i = 2; i < 12; i++)
        right.push_back({479, 35 + 71 * i});
    // The white pixel (340, 350) is the midpoint between (440, 100) and (240, 600). A line
    // starting at the last small step, (460, 120), would cross that height near x = 355 and miss
    // it.
    phone->wait_for_picture(
        "the left column green, the right one red but one", [&](const sim::Screen &screen) {
            return all_of_colour(screen, left_edges(), kGreen) && all_of_colour(screen, right, kRed) &&
                   screen.pixel(479, 106) == kGreen && screen.pixel(340, 350) == kWhite;
        });
    phone->press(KEY_POWER);
    EXPECT_EQ(result_of(1), 2);
    EXPECT_TRUE(phone->has_logged("rect_cnt=17"));
    EXPECT_FALSE(phone->has_logged("rect_cnt=18"));
}

TEST_F(Touch, WithoutAUsableControllerEachTestFailsItsOwnCase)
{
    // The panel that the operator taps the menus with is none of the known controllers.
    const auto known = [](int x_minimum, int x_maximum) {
        return sim::InputDescription("focaltech_ts")
            .key(BTN_TOUCH)
            .axis(ABS_MT_POSITION_X, x_minimum, x_maximum)
            .axis(ABS_MT_POSITION_Y, 0, 4095);
    };
    // Besides no known controller at all, the rows give one whose horizontal range is empty, at 0
    // or at 500, or reversed.
    const std::vector<sim::InputDescription> cases[] = {
        {}, {known(0, 0)}, {known(500, 500)}, {known(600, 500)}};
    use({"unknown_ts", false, 0});
    for (const auto &extra : cases) {
        SCOPED_TRACE(&extra - cases);
        // Leaves the two inputs the board begins with and drops the panel of the previous row.
        board.inputs.resize(2);
        for (const sim::InputDescription &panel : extra)
            board.inputs.push_back(panel);
        // Both cases start as passed, so each fail below must have been stored by its own test.
        root.write(kPhoneFile, result_file(0, {1, 2}, {{1, 1}, {2, 1}}));
        start({1, 2});
        // The worker fails before the question waits; its verdict must still answer it.
        phone->choose("多点触摸");
        EXPECT_EQ(result_of(2), 2);
        EXPECT_EQ(stored(1), 1) << "the touch panel's result is its own";
        phone->choose("触摸屏");
        EXPECT_EQ(result_of(1), 2);
        // The log line belongs to a controller that was found but has no usable range; with none
        // found it must be absent.
        EXPECT_EQ(phone->has_logged("can not get absinfo"), !extra.empty());
    }
}

// Two fingers from the squares' homes towards each other.
std::vector<std::vector<Point>> drag_together(int steps)
{
    std::vector<Point> first, second;
    for (int k = 0; k <= steps; k++) {
        first.push_back({374 - 10 * k, 213 + 20 * k});
        second.push_back({106 + 10 * k, 748 - 20 * k});
    }
    return {first, second};
}

TEST_F(Touch, TwoFingersDragTheSquaresTogether)
{
    for (const Panel &panel : kPanels) {
        SCOPED_TRACE(panel.name);
        use(panel);
        start({2});
        run("多点触摸");
        EXPECT_TRUE(phone->wait_for_screen("请通过两点触摸同时移动两个方框").find("- 多点触摸"));
        // After two steps the squares are 228 apart sideways, above the limit of 213; after three
        // they are 208 apart. The remaining two steps must not move them, so they stay at (344,
        // 273) and (136, 688).
        phone->drag(drag_together(5));
        // Close enough after three steps.
        phone->wait_for_picture("the squares at the third step", [](const sim::Screen &screen) {
            return screen.pixel(344, 273) == kYellow && screen.pixel(136, 688) == kYellow &&
                   screen.pixel(374, 213 - 50) != kYellow;
        });
        EXPECT_EQ(result_of(2), 1);
    }
}

TEST_F(Touch, SquaresCloseInHeightButNotSidewaysDoNotPass)
{
    start({2});
    run("多点触摸");
    std::vector<Point> first, second;
    for (int k = 0; k <= 5; k++) {
        first.push_back({374 - 2 * k, 213 + 20 * k});
        second.push_back({106 + 2 * k, 748 - 20 * k});
    }
    phone->drag({first, second});
    // 248 pixels apart sideways, a quarter of the height being 213.
    phone->wait_for_log("draw_point1:16c-139,draw_point2:74-288");
    phone->press(KEY_POWER);
    EXPECT_EQ(result_of(2), 2);
}

TEST_F(Touch, OneFingerAloneNeverStartsTheTracking)
{
    start({2});
    run("多点触摸");
    std::vector<Point> path;
    // Leads from the first square's home almost to the second's, ending at (114, 733), which the
    // log below prints as 72-2dd.
    for (int k = 0; k <= 13; k++)
        path.push_back({374 - 20 * k, 213 + 40 * k});
    phone->stroke(path);
    phone->wait_for_log("zozavizqvt cur:72-2dd");
    phone->press(KEY_POWER);
    EXPECT_EQ(result_of(2), 2);
    EXPECT_FALSE(phone->has_logged("draw_point1"));
    EXPECT_FALSE(phone->has_logged("last:"));
}
} // namespace
