// A window for the portable host code that records what it is asked to do,
// with a main loop the test thread runs by hand, and a fixture that gives each
// test its own app-data folder and company files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "api/router.h"
#include "db/connection.h"
#include "db/open.h"
#include "db/settings.h"
#include "main/app_data.h"
#include "main/host_state.h"
#include "main/host_ui.h"
#include "main/recent.h"
#include "support/test_db.h"

namespace kesta::test {

struct FakeWindow {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<void (*)(void*), void*>> posted;
    std::vector<std::string> scripts, messages, pages, downloads, uris;
    int titles = 0;
    int (*save_answer)(const HostSaveDialog&, std::string&) = nullptr;  // null: cancelled
    int save_dialogs = 0;
    int open_dialogs = 0;
};

inline FakeWindow& fake() {
    static FakeWindow w;
    return w;
}

inline void fake_reset() {
    FakeWindow& w = fake();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.posted.clear();
    w.scripts.clear();
    w.messages.clear();
    w.pages.clear();
    w.downloads.clear();
    w.uris.clear();
    w.titles = 0;
    w.save_answer = nullptr;
    w.save_dialogs = w.open_dialogs = 0;
}

inline void install_fake_window() {
    HostUi ui;
    ui.run_script = [](const char* s) { fake().scripts.push_back(s); };
    ui.message_box = [](HostIcon icon, const char* title, const char* text) {
        const char* kind = icon == HostIcon::Error ? "error" : icon == HostIcon::Warning ? "warning" : "info";
        fake().messages.push_back(std::string(kind) + "|" + title + "|" + text);
    };
    ui.set_title = [] { fake().titles++; };
    ui.navigate = [](const char* page) { fake().pages.push_back(page); };
    ui.post = [](void (*fn)(void*), void* arg) {
        FakeWindow& w = fake();
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            w.posted.emplace_back(fn, arg);
        }
        w.cv.notify_all();
        return true;
    };
    ui.save_dialog = [](const HostSaveDialog& d, std::string& path) {
        fake().save_dialogs++;
        return fake().save_answer ? fake().save_answer(d, path) : kDialogCancelled;
    };
    ui.open_dialog = [] { fake().open_dialogs++; };
    ui.open_uri = [](const char* uri) { fake().uris.push_back(uri); };
    ui.download_ready = [](const char* path, const char* name) {
        fake().downloads.push_back(std::string(path) + "|" + name);
    };
    host_ui_install(ui);
}

// The test thread as the main loop: waits up to wait_ms for posted work, then
// runs everything posted (also what that posts) until nothing is left.
// Returns how many ran.
inline int run_posted(int wait_ms = 10000) {
    FakeWindow& w = fake();
    int ran = 0;
    {
        std::unique_lock<std::mutex> lock(w.mutex);
        w.cv.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !w.posted.empty(); });
    }
    for (;;) {
        std::pair<void (*)(void*), void*> item;
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            if (w.posted.empty()) return ran;
            item = w.posted.front();
            w.posted.pop_front();
        }
        item.first(item.second);
        ran++;
    }
}

inline std::string canonical_path(const std::string& p) {
    char out[PATH_MAX];
    return realpath(p.c_str(), out) ? out : p;
}

inline bool file_exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

inline std::string read_text(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test: its own app-data folder, an empty recent list, the fake window,
// ":memory:" open and no dialog answer waiting.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("XDG_DATA_HOME");
        had_old_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
        ASSERT_EQ(host_app_data_init(), 0);
        app_data_ = host_app_data_dir();
        answer_file_ = dir_.file("dialog-answer");
        setenv("KESTA_TEST_DIALOG", answer_file_.c_str(), 1);
        fake_reset();
        install_fake_window();
        recent_set({});
        api_set_shared_company_id("");
        ASSERT_EQ(db_open(":memory:"), 0);
        host_set_company_path(":memory:");
    }
    void TearDown() override {
        run_posted(0);
        host_set_switching(false);
        db_close();
        api_set_shared_company_id("");
        host_ui_install(HostUi{});
        unsetenv("KESTA_TEST_DIALOG");
        if (had_old_)
            setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        host_app_data_init();
    }

    // A company file with that company_name (and nothing open afterwards).
    std::string make_company(const std::string& file, const std::string& name) {
        std::string path = dir_.file(file);
        EXPECT_EQ(db_open(path.c_str()), 0) << db_last_error();
        settings_set("company_name", name.c_str());
        db_close();
        return canonical_path(path);
    }
    // Opens path as the window's company, as start-up does.
    void open_company(const std::string& path) {
        ASSERT_EQ(db_open(path.c_str()), 0) << db_last_error();
        host_set_company_path(canonical_path(path).c_str());
    }
    // The next dialog answers this ("cancel" or a path).
    void answer_dialog(const std::string& answer) { std::ofstream(answer_file_) << answer << "\n"; }

    std::string open_name() {
        std::string name;
        settings_get_copy("company_name", name);
        return name;
    }

    TempDir dir_;
    std::string app_data_, answer_file_;

private:
    bool had_old_ = false;
    std::string old_;
};

}  // namespace kesta::test
