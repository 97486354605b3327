#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/support/HeadlessBrowser.h"
#include "tests/support/TempDir.h"

namespace {

// A page that works a while after it has loaded, and then fails; it notes
// each step, so that the test waits for the step and not for a time.
constexpr char kPage[] = R"(<!doctype html>
<html><body><p id="greeting">电池电压</p>
<script>
setTimeout(() => { window.done = 6 * 7; }, 200);
setTimeout(() => {
  window.failing = true;
  console.error("late", 42);
  throw new Error("on purpose");
}, 300);
</script></body></html>)";

std::string write_page(const TempDir& dir) {
    const std::string path = dir.file("page.html");
    std::ofstream(path) << kPage;
    return "file://" + path;
}

TEST(HeadlessBrowser, RunsThePageAndTellsWhatItThrew) {
    TempDir dir;
    HeadlessBrowser browser;
    std::string error;
    const auto deadline = browser_deadline();
    ASSERT_TRUE(browser.start(deadline, error)) << error << browser.log_tail();
    ASSERT_TRUE(browser.open(write_page(dir), 800, 600, deadline, error)) << error;

    const auto text =
        browser.evaluate("document.getElementById('greeting').textContent", deadline, error);
    ASSERT_TRUE(text) << error;
    EXPECT_EQ(text->asString(), "电池电压");
    ASSERT_TRUE(browser.wait_until("window.done === 42", deadline, error)) << error;
    // The task that set it logged and threw before any later evaluation
    // runs, so its two events come in ahead of that answer.
    ASSERT_TRUE(browser.wait_until("window.failing === true", deadline, error)) << error;
    const auto threw = browser.evaluate("1 + 1", deadline, error);  // drains the events
    ASSERT_TRUE(threw) << error;

    std::string errors;
    for (const std::string& e : browser.page_errors()) errors += e + "\n";
    EXPECT_NE(errors.find("console.error: late 42"), std::string::npos) << errors;
    EXPECT_NE(errors.find("on purpose"), std::string::npos) << errors;

    EXPECT_FALSE(browser.evaluate("no_such_name", deadline, error));
    EXPECT_NE(error.find("ReferenceError"), std::string::npos) << error;

    const std::string shot = dir.file("page.png");
    ASSERT_TRUE(browser.screenshot(shot, deadline, error)) << error;
    std::ifstream png(shot, std::ios::binary);
    char magic[8] = {};
    png.read(magic, sizeof magic);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");

    const pid_t group = browser.pid();
    EXPECT_TRUE(browser.close(deadline)) << "the browser did not end when asked";
    EXPECT_FALSE(group_alive(group)) << "chromium left processes in group " << group;
}

// A test that fails half way leaves its browser to the destructor, which
// stops the whole group by its id.
TEST(HeadlessBrowser, IsStoppedWithAllItStartedWhenLeftRunning) {
    TempDir dir;
    pid_t group = -1;
    {
        auto browser = std::make_unique<HeadlessBrowser>();
        std::string error;
        const auto deadline = browser_deadline();
        ASSERT_TRUE(browser->start(deadline, error)) << error << browser->log_tail();
        ASSERT_TRUE(browser->open(write_page(dir), 800, 600, deadline, error)) << error;
        group = browser->pid();
        ASSERT_TRUE(group_alive(group));
    }
    EXPECT_FALSE(group_alive(group)) << "chromium left processes in group " << group;
}

}  // namespace
