// What the window tests share: a private Xvfb when there is no display, private runtime, settings and state
// folders, the wx application, temporary folders, an event loop run until a condition holds, and steps run from a
// timer inside whatever loop runs (once a condition holds, or once a modal dialog of a given class shows).
// Including this header sets up the display and the folders for the whole test program.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/ui/private_folders.h"

namespace mm::test {

// Without a display, the tests bring up a private virtual one (Xvfb) and end it afterwards.
class PrivateDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display && *display) return;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    void TearDown() override {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

inline const auto* const kPrivateDisplay = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// The wx application and an active event loop for a test suite: started from SetUpTestSuite (wrapped in
// ASSERT_NO_FATAL_FAILURE), ended from TearDownTestSuite. Screenshots go to `shots`, created here.
class WxSession {
public:
    static void Start(const std::string& programName, const std::filesystem::path& shots) {
        wxApp::SetInstance(new TestApp);
        static std::vector<char> name;
        name.assign(programName.begin(), programName.end());
        name.push_back('\0');
        static int argc = 1;
        static char* argv[] = {nullptr, nullptr};
        argv[0] = name.data();
        ASSERT_TRUE(wxEntryStart(argc, argv));
        ASSERT_TRUE(wxTheApp->CallOnInit());
        loop_ = new wxGUIEventLoop;
        activator_ = new wxEventLoopActivator(loop_);
        wxImage::AddHandler(new wxPNGHandler);
        std::filesystem::create_directories(shots);
    }
    static void End() {
        delete activator_;
        activator_ = nullptr;
        delete loop_;
        loop_ = nullptr;
        wxTheApp->OnExit();
        wxEntryCleanup();
    }

private:
    static inline wxGUIEventLoop* loop_ = nullptr;
    static inline wxEventLoopActivator* activator_ = nullptr;
};

// A private temporary folder, removed with everything in it at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("mm_window_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    static inline int counter = 0;
};

// Runs the event loop (painting, timers, posted events, idle-time deletions) until `done` holds or the time is up.
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    wxGUIEventLoop loop;
    wxStopWatch watch;
    wxTimer tick;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if ((done() || watch.Time() >= timeoutMs) && loop.IsRunning()) loop.Exit();
    });
    tick.Start(10);
    loop.Run();
    tick.Stop();
    return done();
}

inline void RunFor(int ms) {
    wxStopWatch watch;
    RunUntil([&] { return watch.Time() >= ms; }, ms + 1000);
}

// Runs `act` once, from a timer that looks every `everyMs` (so also inside a read's pump or a modal loop), as soon
// as `ready` holds. `Acted` tells whether it ran.
class OnceWhen {
public:
    OnceWhen(std::function<bool()> ready, std::function<void()> act, int everyMs = 5)
        : ready_(std::move(ready)), act_(std::move(act)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (acted_ || !ready_()) return;
            acted_ = true;
            act_();
        });
        timer_.Start(everyMs);
    }
    ~OnceWhen() { timer_.Stop(); }
    void Stop() { timer_.Stop(); }
    bool Acted() const { return acted_; }

private:
    std::function<bool()> ready_;
    std::function<void()> act_;
    wxTimer timer_;
    bool acted_ = false;
};

// Once a shown modal dialog of class T exists (looked for on a timer, so also inside its modal loop), `act` runs
// on it once. `seen` counts the runs.
template <class T>
class WhenModalShows {
public:
    WhenModalShows(std::function<void(T&)> act) : act_(std::move(act)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            for (wxWindow* w : wxTopLevelWindows) {
                auto* dialog = dynamic_cast<T*>(w);
                if (dialog && dialog->IsShown() && dialog->IsModal()) {
                    timer_.Stop();
                    ++seen;
                    act_(*dialog);
                    return;
                }
            }
        });
        timer_.Start(20);
    }
    ~WhenModalShows() { timer_.Stop(); }
    int seen = 0;

private:
    std::function<void(T&)> act_;
    wxTimer timer_;
};

}  // namespace mm::test
