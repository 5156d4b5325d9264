// Start-up with the real interpreter: the directory argument is handed to
// CD, the option kept, and the directory the browser then stands in is the
// one listed and shown.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_process.h"
#include "temp_tree.h"

namespace tovik {
namespace {

class StartUp : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.private_dir("swap");
        tree_.file("work/readme.txt");
        tree_.file("work/notes.e");
        tree_.file("work/.hidden");
        tree_.dir("work/sub");
        tree_.file("work/sub/inner.txt");
    }

    // Runs the browser with `args` from `directory` and quits at once; the
    // redirected output holds the first page.
    test::process_result browse(const std::vector<std::string>& args,
                                const std::string& directory) {
        return test::run_process(
            TOVIK_BINARY, args,
            {.input = "/q\n",
             .directory = tree_.str() + directory,
             .env = {{"DOS_MOUNTS", "C:\\=" + tree_.str()}, {"COMSPEC", COMMAND_COM_BINARY}}});
    }

    test::temp_tree tree_;
};

TEST_F(StartUp, ListsTheDirectoryItStandsInWithTheOptionAsGiven) {
    struct start_case {
        std::vector<std::string> args;
        std::string directory_line;
        std::vector<std::string> listed;
        std::vector<std::string> not_listed;
    };
    const std::vector<start_case> cases = {
        {{}, "Directory: c:\\work\\ option: ", {"sub", "readme.txt"}, {".hidden"}},
        {{"."}, "Directory: c:\\work\\ option: ", {"sub", "notes.e"}, {".hidden"}},
        {{"c:\\work\\sub"}, "Directory: c:\\work\\sub\\ option: ", {"inner.txt"}, {"readme.txt"}},
        {{"SUB"}, "Directory: c:\\work\\sub\\ option: ", {"inner.txt"}, {"readme.txt"}},
        {{".", "/ah"}, "Directory: c:\\work\\ option: /ah", {".hidden"}, {"readme.txt"}},
        {{".", "n*.e"}, "Directory: c:\\work\\ option:n*.e", {"notes.e"}, {"readme.txt"}},
        // A directory that does not exist: CD fails and the browser lists
        // where it stands.
        {{"c:\\missing"}, "Directory: c:\\work\\ option: ", {"readme.txt"}, {}},
    };
    for (const auto& c : cases) {
        auto result = browse(c.args, "/work");
        const std::string where = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.exit_status, 0) << where;
        EXPECT_NE(result.out.find("\r\n" + c.directory_line + "\r\n"), std::string::npos)
            << where << "\n"
            << result.out;
        for (const auto& name : c.listed) {
            EXPECT_NE(result.out.find("\r\n__________ " + name + "\r\n"), std::string::npos)
                << where << " lists " << name;
        }
        for (const auto& name : c.not_listed) {
            EXPECT_EQ(result.out.find("\r\n__________ " + name + "\r\n"), std::string::npos)
                << where << " does not list " << name;
        }
    }
}

TEST_F(StartUp, AStartOutsideEveryDriveListsTheRootOfC) {
    auto result = test::run_process(
        TOVIK_BINARY, {},
        {.input = "/q\n",
         .directory = "/",
         .env = {{"DOS_MOUNTS", "C:\\=" + tree_.str()}, {"COMSPEC", COMMAND_COM_BINARY}}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("Directory: c:\\ option: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\r\n__________ work\r\n"), std::string::npos);
}

TEST_F(StartUp, WithoutComspecTheInterpreterBesideTheBrowserRuns) {
    auto result = test::run_process(TOVIK_BINARY, {},
                                    {.input = "/q\n",
                                     .directory = tree_.str() + "/work",
                                     .env = {{"DOS_MOUNTS", "C:\\=" + tree_.str()},
                                             {"COMSPEC", std::nullopt},
                                             {"PATH", "/usr/bin:/bin"}}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("\r\n__________ readme.txt\r\n"), std::string::npos) << result.out;
}

} // namespace
} // namespace tovik
