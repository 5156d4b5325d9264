// A session of any length runs in constant stack and memory: the browser
// hands from step to step in one loop, never by nested calls.
#include <string>

#include <gtest/gtest.h>

#include "run_process.h"
#include "temp_tree.h"

namespace tovik {
namespace {

TEST(LongSession, AHundredThousandCommandsEndNormally) {
    test::temp_tree tree;
    tree.private_dir("swap");
    for (int k = 0; k < 45; ++k) {
        tree.file("work/file" + std::to_string(k) + ".txt");
    }
    // Every browser command that moves without running a child, over and over.
    const char* cycle[] = {"", "//", "\"", "/u", "/r", ",", "/'", "", "/bfile3", "//"};
    std::string commands;
    const int count = 100000;
    for (int k = 0; k < count; ++k) {
        commands += cycle[k % 10];
        commands += '\n';
    }
    commands += "/q\n";
    tree.file("commands", commands);

    auto result = test::run_process(
        "/bin/sh", {"-c", std::string("exec \"$0\" 'c:\\work' < '") + tree.str() +
                              "/commands' > /dev/null", TOVIK_BINARY},
        {.input = "",
         .directory = tree.str(),
         .env = {{"DOS_MOUNTS", "C:\\=" + tree.str()}, {"COMSPEC", COMMAND_COM_BINARY}},
         .timeout_seconds = 280});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(tree.exists("swap/Tovik.Tmp"));
}

} // namespace
} // namespace tovik
