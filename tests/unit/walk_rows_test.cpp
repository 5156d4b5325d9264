// The row a typed command is taken on, and which lines are whole-line
// commands. The screen shows only where the cursor went; these check the
// walk itself, so that a command can never act on another row than the one
// it was typed on.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "console_on_files.h"
#include "state/browser_state.h"

namespace tovik {
namespace {

class WalkRows : public console_on_files {
  protected:
    // A page of `entries` names, walked from its start with `typed` as
    // the input; the row on which the walk hands a line to matching.
    std::int32_t row_of_first_command(const std::string& typed, std::int32_t entries) {
        state = browser_state{};
        state.page_entry_count = entries;
        start(typed, false);
        step next = walk_page();
        while (next == step::row_step || next == step::finish_page) {
            // Past the last row the same page comes back and the walk starts
            // over; the listing itself is not needed for that here.
            next = next == step::row_step ? row_step() : walk_page();
        }
        EXPECT_EQ(next, step::dispatch_command) << typed;
        return state.cursor_row;
    }
};

TEST_F(WalkRows, ACommandIsTakenOnTheRowTheWalkStandsOn) {
    struct walk_case {
        std::string typed;
        std::int32_t entries;
        std::int32_t row;
    };
    const std::vector<walk_case> cases = {
        {"x\n", 20, 1},
        {"\n\n\n\nx\n", 20, 5},
        {"\n\n\n\n,\nx\n", 20, 4},     // the comma on row 5: row 4
        {"\n\n\n\n,\n,\nx\n", 20, 3},  // twice: row 3
        {"\n,\nx\n", 20, 1},           // on row 2: row 1
        {",\nx\n", 20, 1},             // on row 1: row 1 again
        {",other text\n\nx\n", 20, 2}, // what follows the comma is ignored
        {"/'\nx\n", 20, 21},           // the last row of a full page
        {"/'   \nx\n", 7, 8},          // trailing blanks: still the last row
        {"\n\n/'\n,\nx\n", 5, 5},      // last row 6, then up one
        {"\n\n\n\n\n\nx\n", 5, 1},     // past the last row: the walk starts over
    };
    for (const auto& c : cases) {
        EXPECT_EQ(row_of_first_command(c.typed, c.entries), c.row) << c.typed;
    }
}

TEST(CommandForms, AWholeLineFormAllowsTrailingBlanksAndNothingElse) {
    struct form_case {
        std::string form;
        std::string line;
        bool matches;
    };
    const std::vector<form_case> cases = {
        {"/q", "/q", true},   {"/q", "/q   ", true}, {"/q", "/qx", false},   {"/q", " /q", false},
        {"/q", "/Q", false},  {"/q", "/q\t", false}, {"/q", "/q  x", false}, {"//", "//", true},
        {"//", "//x", false}, {"//", "// /", false}, {"/h", "/h", true},     {"/t", "/tx", false},
        {"/u", "/U", false},  {"/'", "/' ", true},   {"/'", "/'x", false},
    };
    for (const auto& c : cases) {
        state.command_line.assign(c.line);
        EXPECT_EQ(whole_line_is(c.form), c.matches) << c.form << " on \"" << c.line << '"';
    }
}

} // namespace
} // namespace tovik
