// The browser under faults, each a real process on a terminal of its own: a
// scratch directory that is missing, unsafe, read-only, full or shared; a
// command interpreter that is missing, broken, crashing or hanging; the
// listing changed under an open page; signals and a closed terminal at a
// prompt and while a command runs. Each case checks the message, the exit
// status, the terminal settings, that no process is left, and that no file
// of the user's was touched.
#include <functional>
#include <set>
#include <sys/mount.h>

#include "fault_session.h"
#include "temp_tree.h"

namespace tovik::test {
namespace {

// A machine whose drive C:\ is tree/c, holding a work directory of names
// and the private scratch directory c/swap.
class browser_faults : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int k = 1; k <= 45; ++k) {
            tree_.file("c/work/f" + std::to_string(100 + k) + ".txt", "text " + std::to_string(k));
        }
        tree_.file("c/work/readme.txt", "read me\r\n");
        tree_.private_dir("c/swap");
        env_ = base_environment();
        env_["DOS_MOUNTS"] = "C:\\=" + tree_.path("c").string();
        before_ = user_files();
    }

    void TearDown() override {
        for (const auto& point : mounted_) {
            umount2(point.c_str(), MNT_DETACH);
        }
    }

    // Where the waiting command notes the signal it got (outside the drive).
    std::string marker() const { return tree_.path("marker").string(); }

    std::map<std::string, std::string> user_files() const {
        return tree_contents(tree_.path("c"), "swap");
    }

    std::unique_ptr<pty_program> start(std::vector<std::string> args = {}) {
        return std::make_unique<pty_program>(TOVIK_BINARY, args, env_,
                                             tree_.path("c/work").string());
    }

    // A small tmpfs on c/swap (only root may mount one); false otherwise.
    bool mount_swap(const std::string& options) {
        std::string point = tree_.path("c/swap").string();
        if (geteuid() != 0 || mount("tovik-fault", point.c_str(), "tmpfs", 0,
                                    ("mode=0700," + options).c_str()) != 0) {
            return false;
        }
        mounted_.push_back(point);
        return true;
    }

    // The page of c:\work is on the screen and the browser waits on row 1.
    static bool at_first_page(pty_program& p, std::size_t from = 0) {
        return p.wait_for("Directory: c:\\work\\", from) && p.wait_for("/r=refresh", from);
    }

    // How every case ends: the status, the terminal as it was, nothing left
    // running, and the user's files as they were.
    void expect_clean_end(pty_program& p, int status, bool terminal_open = true) {
        auto ended = p.wait_exit();
        ASSERT_TRUE(ended.has_value()) << "still running; output:\n" << p.output();
        EXPECT_EQ(*ended, status) << p.output();
        if (terminal_open) {
            auto now = p.settings();
            ASSERT_TRUE(now.has_value());
            EXPECT_TRUE(same_settings(*now, p.initial_settings()))
                << "terminal settings changed; output:\n"
                << p.output();
        }
        EXPECT_TRUE(p.left_behind().empty()) << "processes left behind";
        EXPECT_EQ(user_files(), before_) << "a file of the user's was touched";
    }

    temp_tree tree_;
    std::map<std::string, std::optional<std::string>> env_;
    std::map<std::string, std::string> before_;
    std::vector<std::string> mounted_;
};

// ---- Start-up: the scratch directory and the interpreter ----

TEST_F(browser_faults, StartUpFaultsEndWithTheirMessageAndStatus) {
    struct row {
        std::string what;
        // Sets the fault up; false when this machine cannot make it.
        std::function<bool(temp_tree&, std::map<std::string, std::optional<std::string>>&)> make;
        std::string message;
        int status;
    };
    auto make_program = [](temp_tree& t, const std::string& name, const std::string& text,
                           std::filesystem::perms mode) {
        auto path = t.file(name, text);
        std::filesystem::permissions(path, mode);
        return path.string();
    };
    using std::filesystem::perms;
    const std::vector<row> rows = {
        {"C:\\Swap missing",
         [](temp_tree& t, auto&) { return std::filesystem::remove(t.path("c/swap")); },
         "Error opening C:\\Swap\\Tovik.Tmp", 232},
        {"C:\\Swap a link",
         [](temp_tree& t, auto&) {
             std::filesystem::remove(t.path("c/swap"));
             t.private_dir("elsewhere");
             std::filesystem::create_directory_symlink(t.path("elsewhere"), t.path("c/swap"));
             return true;
         },
         "is a link; make it a directory of your own", 1},
        {"C:\\Swap open to others",
         [](temp_tree& t, auto&) {
             std::filesystem::permissions(t.path("c/swap"),
                                          perms::owner_all | perms::group_read | perms::group_exec |
                                              perms::others_read | perms::others_exec);
             return true;
         },
         "is open to other users (mode 0755)", 1},
        {"C:\\Swap open to others for writing",
         [](temp_tree& t, auto&) {
             std::filesystem::permissions(t.path("c/swap"), perms::owner_all | perms::others_write |
                                                                perms::others_exec);
             return true;
         },
         "is open to other users (mode 0703)", 1},
        {"C:\\SWAP mapped by its own entry, open to others",
         [](temp_tree& t, auto& env) {
             auto swap = t.dir("scratch");
             std::filesystem::permissions(swap, perms::owner_all | perms::others_all);
             env["DOS_MOUNTS"] = "C:\\=" + t.path("c").string() + ";C:\\SWAP=" + swap.string();
             return true;
         },
         "is open to other users (mode 0707)", 1},
        {"C:\\Swap another user's",
         [](temp_tree& t, auto&) {
             return geteuid() == 0 && chown(t.path("c/swap").c_str(), 4321, 4321) == 0;
         },
         "belongs to another user", 1},
        {"C:\\Swap a file",
         [](temp_tree& t, auto&) {
             std::filesystem::remove(t.path("c/swap"));
             t.file("c/swap", "not a directory");
             return true;
         },
         "is not a directory", 1},
        {"C:\\Swap read-only",
         [](temp_tree& t, auto&) {
             if (geteuid() == 0) {
                 // Root writes through permissions: a read-only file system.
                 return mount("tovik-fault", t.path("c/swap").c_str(), "tmpfs", MS_RDONLY,
                              "mode=0700") == 0;
             }
             std::filesystem::permissions(t.path("c/swap"), perms::owner_read | perms::owner_exec);
             return true;
         },
         "Error opening C:\\Swap\\Tovik.Tmp", 232},
        {"COMSPEC missing",
         [](temp_tree& t, auto& env) {
             env["COMSPEC"] = t.path("no/command.com").string();
             return true;
         },
         "command.com: No such file or directory", 232},
        {"COMSPEC not executable",
         [&](temp_tree& t, auto& env) {
             env["COMSPEC"] = make_program(t, "bin/command.com", "#!/bin/sh\nexit 0\n",
                                           perms::owner_read | perms::owner_write);
             return true;
         },
         "command.com: Permission denied", 232},
        {"COMSPEC crashing",
         [&](temp_tree& t, auto& env) {
             env["COMSPEC"] =
                 make_program(t, "bin/command.com", "#!/bin/sh\nkill -SEGV $$\n", perms::owner_all);
             return true;
         },
         "the listing command failed: return code 523", 232},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        temp_tree tree;
        for (int k = 0; k < 3; ++k) {
            tree.file("c/work/f" + std::to_string(k) + ".txt", "text");
        }
        tree.private_dir("c/swap");
        auto env = base_environment();
        env["DOS_MOUNTS"] = "C:\\=" + tree.path("c").string();
        if (!r.make(tree, env)) {
            std::printf("[ SKIPPED  ] %s: cannot be set up here (needs root)\n", r.what.c_str());
            continue;
        }
        auto before = tree_contents(tree.path("c/work"));
        {
            pty_program p(TOVIK_BINARY, {}, env, tree.path("c/work").string());
            EXPECT_TRUE(p.wait_for_message(r.message)) << p.output();
            auto ended = p.wait_exit();
            ASSERT_TRUE(ended.has_value()) << p.output();
            EXPECT_EQ(*ended, r.status) << p.output();
            auto now = p.settings();
            ASSERT_TRUE(now.has_value());
            EXPECT_TRUE(same_settings(*now, p.initial_settings()));
            EXPECT_TRUE(p.left_behind().empty());
        }
        EXPECT_EQ(tree_contents(tree.path("c/work")), before);
        if (geteuid() == 0) {
            umount2(tree.path("c/swap").c_str(), MNT_DETACH);
        }
    }
}

TEST_F(browser_faults, HangingInterpreterIsEndedWithTheBrowserBySigterm) {
    auto hang = tree_.file("bin/command.com", "#!/bin/sh\ntrap '' TERM HUP\nexec sleep 1000\n");
    std::filesystem::permissions(hang, std::filesystem::perms::owner_all);
    env_["COMSPEC"] = hang.string();
    auto p = start();
    // The start-up's CD line hangs, showing nothing: wait for its sleep.
    ASSERT_TRUE(wait_for_process(p->pid(), "sleep"));
    kill(p->pid(), SIGTERM);
    expect_clean_end(*p, 128 + SIGTERM);
}

// ---- A full or nearly full C:\Swap ----

TEST_F(browser_faults, FullSwapShowsTheFailureOnLine22OfItsPage) {
    if (!mount_swap("size=4k")) {
        GTEST_SKIP() << "a small tmpfs needs root";
    }
    {
        std::ofstream fill(tree_.path("c/swap/fill"), std::ios::binary);
        std::string block(4096, 'x');
        for (int k = 0; k < 64 && fill; ++k) {
            fill.write(block.data(), static_cast<std::streamsize>(block.size()));
            fill.flush();
        }
    }
    auto p = start();
    ASSERT_TRUE(p->wait_for("/r=refresh")) << p->output();
    // The page itself says why it is empty, on the line before the
    // directory line, after the screen was cleared for it. (The terminal
    // sends each CR LF as CR CR LF.)
    const std::string out = p->output();
    const std::size_t page = out.rfind("\x1b[H\x1b[J");
    ASSERT_NE(page, std::string::npos) << out;
    EXPECT_NE(out.find("\ntovik: the listing command failed: Insufficient disk space\r\r\n"
                       "Directory: ",
                       page),
              std::string::npos)
        << out;
    EXPECT_EQ(read_file(tree_.path("c/swap/Tovik.Tmp")), "");
    // And again when the page is shown again.
    const std::size_t before_redisplay = out.size();
    p->send("/r\r");
    ASSERT_TRUE(p->wait_for("Insufficient disk space", before_redisplay)) << p->output();
    p->send("/q\r");
    expect_clean_end(*p, 0);
}

TEST_F(browser_faults, NearlyFullSwapKeepsOnlyWholeNamesInTheListing) {
    // Names that are the start of other names: a cut line would name
    // another entry.
    std::set<std::string> names;
    for (int k = 0; k < 3000; ++k) {
        std::string name = std::string("p").append(std::to_string(k)).append(".txt");
        tree_.file("c/work/" + name + ".bak");
        tree_.file("c/work/" + name);
        names.insert(name);
        names.insert(name + ".bak");
    }
    before_ = user_files();
    if (!mount_swap("size=32k")) {
        GTEST_SKIP() << "a small tmpfs needs root";
    }
    auto p = start();
    ASSERT_TRUE(p->wait_for("Insufficient disk space")) << p->output();
    ASSERT_TRUE(at_first_page(*p)) << p->output();
    std::string listing = read_file(tree_.path("c/swap/Tovik.Tmp"));
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(listing.substr(listing.size() - 2), "\r\n");
    std::size_t lines = 0;
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = listing.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string line = listing.substr(at, end - at);
        EXPECT_TRUE(names.count(line) == 1 || line.rfind("f1", 0) == 0 || line == "readme.txt")
            << "not a name of the directory: " << line;
        ++lines;
        at = end + 2;
    }
    EXPECT_GT(lines, 100u);
    EXPECT_LT(lines, names.size());
    // To the end of what was listed, and out.
    p->send("/b\r");
    ASSERT_TRUE(p->wait_for("/r=refresh", p->output().size()));
    p->send("/q\r");
    expect_clean_end(*p, 0);
}

// ---- The listing changed under an open page ----

TEST_F(browser_faults, ListingCutOrRewrittenUnderAnOpenPageNeverCrashes) {
    struct row {
        std::string what;
        std::string new_listing;
    };
    const std::vector<row> rows = {
        {"cut to nothing", ""},
        {"cut in a line", "f101.txt\r\nf10"},
        {"rewritten longer",
         [] {
             std::string text;
             for (int k = 0; k < 200; ++k) {
                 text.append("x").append(std::to_string(k)).append(".txt\r\n");
             }
             return text;
         }()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto p = start();
        ASSERT_TRUE(at_first_page(*p)) << p->output();
        p->send("//\r"); // the second window of 45 names
        ASSERT_TRUE(p->wait_for("f121", 0));
        {
            // Rewritten in place, as another program would: same file.
            std::ofstream out(tree_.path("c/swap/Tovik.Tmp"), std::ios::binary | std::ios::trunc);
            out << r.new_listing;
        }
        for (const char* command : {"//", "/u", "/u", "/b"}) {
            std::size_t from = p->output().size();
            p->send(std::string(command) + "\r");
            if (!p->wait_for("/r=refresh", from, 5s)) {
                break; // ended, through one of the listing errors
            }
        }
        p->send("/q\r");
        auto ended = p->wait_exit();
        ASSERT_TRUE(ended.has_value()) << p->output();
        // Quit, or one of the listing errors with its message; never a crash.
        const std::set<int> allowed = {0, 134, 135, 136, 137};
        EXPECT_EQ(allowed.count(*ended), 1u) << "status " << *ended << "\n" << p->output();
        if (*ended != 0) {
            EXPECT_NE(p->output().find("C:\\Swap\\Tovik.Tmp"), std::string::npos);
        }
        auto now = p->settings();
        ASSERT_TRUE(now.has_value());
        EXPECT_TRUE(same_settings(*now, p->initial_settings()));
        EXPECT_TRUE(p->left_behind().empty());
        EXPECT_EQ(user_files(), before_);
    }
}

// ---- Signals and a closed terminal ----

// A command that changes the terminal's settings and then waits: on row 1 a
// line runs as typed. It writes the name of the ending signal it gets into
// `marker`; with `stubborn` it ignores the ending signals instead.
std::string waiting_command(temp_tree& tree, bool stubborn, const std::string& marker) {
    std::string traps = stubborn ? "trap '' TERM HUP\n"
                                 : "trap 'echo TERM >" + marker + "; exit 1' TERM\n" +
                                       "trap 'echo HUP >" + marker + "; exit 1' HUP\n";
    auto script = tree.file(stubborn ? "stubborn.sh" : "waiting.sh",
                            traps + "stty raw -echo\nsleep 1000 &\nwait\n");
    return "sh " + script.string();
}

// True once the command has put the terminal in raw mode.
bool command_is_running(pty_program& p) {
    auto deadline = clock_type::now() + 10s;
    while (clock_type::now() < deadline) {
        p.wait_for("\x01", 0, 20ms); // reads what arrived
        if (auto now = p.settings(); now && (now->c_lflag & ICANON) == 0) {
            return true;
        }
    }
    return false;
}

TEST_F(browser_faults, EndingSignalsEndTheBrowserAndEverythingItStarted) {
    struct row {
        std::string what;
        int signal;
        enum { at_prompt, command, stubborn_command } when;
    };
    const std::vector<row> rows = {
        {"SIGTERM at a prompt", SIGTERM, row::at_prompt},
        {"SIGHUP at a prompt", SIGHUP, row::at_prompt},
        {"SIGTERM while a command runs", SIGTERM, row::command},
        {"SIGHUP while a command runs", SIGHUP, row::command},
        {"SIGTERM while a command that ignores it runs", SIGTERM, row::stubborn_command},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto p = start();
        ASSERT_TRUE(at_first_page(*p)) << p->output();
        if (r.when != row::at_prompt) {
            p->send(waiting_command(tree_, r.when == row::stubborn_command, marker()) + "\r");
            ASSERT_TRUE(command_is_running(*p)) << p->output();
        }
        kill(p->pid(), r.signal);
        expect_clean_end(*p, 128 + r.signal);
        if (r.when == row::command) {
            // The command got the signal itself, not only the final kill.
            EXPECT_EQ(read_file(marker()),
                      std::string(r.signal == SIGTERM ? "TERM" : "HUP") + "\n");
            std::filesystem::remove(marker());
        }
    }
}

TEST_F(browser_faults, ClosedTerminalEndsTheBrowserAndEverythingItStarted) {
    for (bool while_running : {false, true}) {
        SCOPED_TRACE(while_running ? "while a command runs" : "at a prompt");
        auto p = start();
        ASSERT_TRUE(at_first_page(*p)) << p->output();
        if (while_running) {
            p->send(waiting_command(tree_, false, marker()) + "\r");
            ASSERT_TRUE(command_is_running(*p)) << p->output();
        }
        p->close_terminal();
        auto ended = p->wait_exit();
        ASSERT_TRUE(ended.has_value());
        if (while_running) {
            EXPECT_EQ(read_file(marker()), "HUP\n");
        }
        EXPECT_TRUE(p->left_behind().empty()) << "processes left behind";
        EXPECT_EQ(user_files(), before_);
    }
}

// The state letter of a process ('T' stopped), or 0 when it is gone.
char process_state(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat_file, line);
    std::size_t close_paren = line.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= line.size()
               ? 0
               : line[close_paren + 2];
}

std::optional<pid_t> process_running(pid_t session, const std::string& name) {
    for (pid_t p : processes_in_session(session)) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string running;
        std::getline(comm, running);
        if (running == name) {
            return p;
        }
    }
    return std::nullopt;
}

TEST_F(browser_faults, CtrlZOnACommandNeverLeavesItStoppedWithTheBrowserWaiting) {
    auto p = start();
    ASSERT_TRUE(at_first_page(*p)) << p->output();
    p->send("sleep 1000\r");
    ASSERT_TRUE(wait_for_process(p->pid(), "sleep"));
    auto sleeper = process_running(p->pid(), "sleep");
    ASSERT_TRUE(sleeper.has_value());
    std::size_t from = p->output().size();
    p->send("\x1a");
    ASSERT_TRUE(p->wait_for("^Z", from)); // the terminal has stopped the command
    // No shell here takes the job over: the command is continued at once,
    // and stays running.
    auto echoed = clock_type::now();
    bool stopped_for_good = true;
    for (auto deadline = echoed + 5s; clock_type::now() < deadline;) {
        std::this_thread::sleep_for(20ms);
        if (process_state(*sleeper) != 'T' && clock_type::now() - echoed > 200ms) {
            stopped_for_good = false;
            break;
        }
    }
    EXPECT_FALSE(stopped_for_good) << "the command stayed stopped";
    kill(p->pid(), SIGTERM);
    expect_clean_end(*p, 128 + SIGTERM);
}

// ---- Two browsers, and another user's scratch ----

TEST_F(browser_faults, SecondBrowserOnOneScratchRefusesNamingTheFirst) {
    auto first = start();
    ASSERT_TRUE(at_first_page(*first)) << first->output();
    std::string listing = read_file(tree_.path("c/swap/Tovik.Tmp"));
    auto second = start();
    EXPECT_TRUE(second->wait_for_message("is in use by another browser, process id " +
                                         std::to_string(first->pid())))
        << second->output();
    expect_clean_end(*second, 1);
    // Its lines fit the terminal: the process id is never cut in two.
    const std::string& refused = second->output();
    for (std::size_t at = 0; at < refused.size();) {
        const std::size_t end = std::min(refused.find("\r\n", at), refused.size());
        EXPECT_LE(end - at, 79u) << refused.substr(at, end - at);
        at = end + 2;
    }
    // The first one goes on, its listing untouched.
    EXPECT_EQ(read_file(tree_.path("c/swap/Tovik.Tmp")), listing);
    std::size_t from = first->output().size();
    first->send("//\r");
    EXPECT_TRUE(first->wait_for("f121", from));
    first->send("/q\r");
    expect_clean_end(*first, 0);
}

// A browser whose terminal closed keeps C:\Swap while it ends its command,
// for a few seconds at most. A browser started right after it waits for it
// and shows its page: refused at once, it ended in a window that closed with
// it, showing nothing.
TEST_F(browser_faults, AStartRightAfterABrowserWhoseTerminalClosedWaitsForIt) {
    auto hang = tree_.file("bin/command.com", "#!/bin/sh\ntrap '' TERM HUP\nexec sleep 1000\n");
    std::filesystem::permissions(hang, std::filesystem::perms::owner_all);
    const auto interpreter = env_["COMSPEC"];
    env_["COMSPEC"] = hang.string();
    auto first = start();
    ASSERT_TRUE(wait_for_process(first->pid(), "sleep"));
    first->close_terminal();
    env_["COMSPEC"] = interpreter;
    auto second = start();
    EXPECT_TRUE(at_first_page(*second)) << second->output();
    second->send("/q\r");
    expect_clean_end(*second, 0);
    const auto ended = first->wait_exit();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, 128 + SIGHUP);
}

TEST_F(browser_faults, TemporaryScratchNameTakenByAnotherUserIsPassedBy) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "making a directory of another user needs root";
    }
    std::string taken = "tmp/tovik-" + std::to_string(geteuid());
    auto planted = tree_.private_dir(taken);
    ASSERT_EQ(chown(planted.c_str(), 4321, 4321), 0);
    env_.erase("DOS_MOUNTS");
    env_["TMPDIR"] = tree_.path("tmp").string();
    // Two browsers one after the other: the second takes the first one's
    // fresh directory again rather than making another.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first browser" : "second browser");
        auto p = start();
        ASSERT_TRUE(p->wait_for("/r=refresh")) << p->output();
        EXPECT_TRUE(std::filesystem::is_empty(planted)) << "the planted directory was used";
        std::size_t fresh = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tree_.path("tmp"))) {
            std::string name = entry.path().filename().string();
            if (name.rfind("tovik-" + std::to_string(geteuid()) + "-", 0) == 0) {
                struct stat info {};
                ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0700u);
                EXPECT_EQ(info.st_uid, geteuid());
                ++fresh;
            }
        }
        EXPECT_EQ(fresh, 1u);
        p->send("/q\r");
        expect_clean_end(*p, 0);
    }
}

} // namespace
} // namespace tovik::test
