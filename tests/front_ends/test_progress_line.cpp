// The progress line and the console text beside it on one terminal: every
// record line printed while the progress line is shown stays on the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

// The screen a terminal shows for `bytes`: carriage return to column 0, a
// line feed to the start of the next line (as a tty's output processing
// does), ESC [ K erases to the end of the line, any other byte is written at
// the cursor.
std::vector<std::string> screen_of(const std::string& bytes) {
    std::vector<std::string> lines(1);
    std::size_t row = 0, col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            ++row;
            col = 0;
            if (lines.size() <= row) lines.emplace_back();
        } else if (c == '\033' && bytes.compare(i, 3, "\033[K") == 0) {
            if (lines[row].size() > col) lines[row].resize(col);
            i += 2;
        } else {
            if (lines[row].size() <= col) lines[row].resize(col + 1, ' ');
            lines[row][col++] = c;
        }
    }
    return lines;
}

e2e::RunResult run_example(const std::vector<std::string>& more) {
    const std::string dir = e2e::make_temp_dir();
    e2e::write_file(dir + "/h.txt",
                    e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt"));
    std::vector<std::string> args = {"h.txt", "--fmin", "10", "--fmax", "500", "--q", "10", "--b", "4",
                                     "--duration", "2", "--trials", "300", "--output-dir", "out"};
    args.insert(args.end(), more.begin(), more.end());
    e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, args, "", 120, true);
    e2e::remove_tree(dir);
    return r;
}

// The lines of a screen that hold text, but the elapsed time (which may
// differ between two runs).
std::vector<std::string> non_blank(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        if (line.find("Elapsed Time") != std::string::npos) continue;
        kept.push_back(line);
    }
    return kept;
}

TEST(ProgressLine, RecordLinesStayOnTheScreenAndTheProgressLineIsDrawnBelowThem) {
    const e2e::RunResult with = run_example({"--progress"});
    ASSERT_EQ(with.status, 0) << with.out;
    const e2e::RunResult without = run_example({"--no-progress"});
    ASSERT_EQ(without.status, 0) << without.out;
    const std::vector<std::string> plain = non_blank(screen_of(without.out));
    std::vector<std::string> records;
    for (const std::string& line : plain) {
        if (line.find("New record: trial") != std::string::npos) records.push_back(line);
    }
    ASSERT_GE(records.size(), 3u) << without.out;
    // The same console text, line for line, with the progress line wiped at
    // the end: nothing overwritten, nothing added.
    const std::vector<std::string> shown = non_blank(screen_of(with.out));
    EXPECT_EQ(shown, plain) << with.out;
    // While the search ran, each record line was ended and the progress
    // line drawn again below it.
    for (const std::string& record : records) {
        const std::size_t at = with.out.find(record.substr(1));
        ASSERT_NE(at, std::string::npos) << record;
        const std::size_t next = with.out.find('\n', at) + 1;
        EXPECT_EQ(with.out.compare(next, 1, "\r"), 0) << with.out.substr(at, 200);
    }
}

}  // namespace
