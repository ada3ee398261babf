// Esc as a user gives it: a tap (press and release within one frame) ends the show every time.
#include <gtest/gtest.h>

#include "tests/failures/process.h"

using namespace testprocess;

TEST(Keys, EscTapsAlwaysEndTheShow) {
    XServer x;
    if (!x.start() || std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const pid_t show = spawn("env -u ULTRASND -u SDL_VIDEODRIVER DISPLAY=" + x.display() +
                                 " SDL_AUDIODRIVER=dummy " + program + " --scale 1 >/dev/null 2>&1");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // xdotool's key sends the press and the release back to back.
        ASSERT_TRUE(x.keys(show, "key --delay 0", "Escape"));
        EXPECT_EQ(waitFor(show, 20), 0) << "the show played on after the tap";
    }
}
