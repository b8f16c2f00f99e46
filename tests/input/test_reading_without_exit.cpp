// The reading parts of the reader and of the dialogue return where the run
// would end (end of answers, a descending time), so that they can be driven
// directly, by the fuzz targets among others.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"
#include "fds.h"

namespace {

using e2e::capture_stdout;

// A stream over a copy of text (fmemopen does not take an empty buffer).
class TextStream {
public:
    explicit TextStream(const std::string& text) : text_(text) {
        stream_ = text_.empty() ? std::fopen("/dev/null", "rb")
                                : fmemopen(&text_[0], text_.size(), "rb");
    }
    ~TextStream() {
        if (stream_) std::fclose(stream_);
    }
    FILE* get() const { return stream_; }

private:
    std::string text_;
    FILE* stream_ = nullptr;
};

// Units, file name, range, one Q, two exponents; trials, breakpoints, slope
// limit, first and last slope, duration; go on with a sample rate.
const std::vector<std::string> kWords = {"2",  "h.txt", "10", "200", "1", "10",  "2", "4",
                                         "6.4", "50",   "5",  "1",   "24", "1", "2", "2.5",
                                         "1",  "1000"};

struct DialogueWalk {
    int completed = 0;  // question groups answered in full (0 to 4)
    FDS fds;
};

// The question groups in order, as far as the answers reach.
void walk(const std::string& answers, DialogueWalk& w) {
    TextStream in(answers);
    w.fds.initialize();
    std::string name;
    if (!w.fds.ask_units_and_file_name(in.get(), name)) return;
    ++w.completed;
    if (!w.fds.ask_parameters(in.get())) return;
    ++w.completed;
    w.fds.fn.clear();
    for (int k = 0; k < 8; ++k) w.fds.fn.push_back(10.0 * std::pow(2.0, k / 24.0));
    w.fds.last_fn = 7;
    if (!w.fds.ask_search_parameters(in.get())) return;
    ++w.completed;
    bool go_on = false;
    double sr = 0.0;
    if (!ask_sample_rate_answers(in.get(), go_on, sr)) return;
    EXPECT_TRUE(go_on);
    EXPECT_EQ(sr, 1000.0);
    ++w.completed;
}

}  // namespace

// Every prefix of a full set of answers: the walk stops at the group whose
// answer is missing, returning instead of ending the process, and the groups
// before it keep their answers.
TEST(DialogueParts, EndOfAnswersReturnsAtTheQuestionWithoutAnswer) {
    // Words that complete group 1, 2, 3 and 4.
    const std::size_t group_end[] = {2, 9, 16, 18};
    for (std::size_t words = 0; words <= kWords.size(); ++words) {
        std::string answers;
        for (std::size_t i = 0; i < words; ++i) answers += kWords[i] + (i % 3 == 2 ? "\n" : " ");
        DialogueWalk w;
        std::string out = capture_stdout([&] { walk(answers, w); });
        int expected = 0;
        while (expected < 4 && words >= group_end[expected]) ++expected;
        EXPECT_EQ(w.completed, expected) << words << " words";
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        if (expected >= 2) {
            EXPECT_EQ(w.fds.Q, std::vector<double>{10.0});
            EXPECT_EQ(w.fds.bexp, (std::vector<double>{4.0, 6.4}));
        }
        if (expected >= 3) {
            EXPECT_EQ(w.fds.ntrials, 50);
            EXPECT_EQ(w.fds.nbreak, 5);
            EXPECT_DOUBLE_EQ(w.fds.slope_limit, 24.0 / (10.0 * std::log10(2.0)));
            EXPECT_EQ(w.fds.duration, 2.5);
        }
    }
}

// The answer reader takes words of any length and any blanks between them;
// refused words are explained and the question asked again from the stream.
TEST(DialogueParts, WordsOfAnyLengthAndRefusalsFromAStream) {
    const std::string long_word(5000, '7');
    TextStream in(" \t\r\n" + long_word + "\v\f 12x 0x10 -3 \n2.5");
    std::string word;
    int whole = 0;
    double real = 0.0;
    std::string out = capture_stdout([&] {
        ASSERT_TRUE(read_answer_word(in.get(), word));
        ASSERT_TRUE(ask_int_from(in.get(), "?", whole));  // after "12x" and "0x10"
        ASSERT_TRUE(ask_real_from(in.get(), "?", real));
        EXPECT_FALSE(ask_int_from(in.get(), "?", whole));  // end of answers
    });
    EXPECT_EQ(word, long_word);
    EXPECT_EQ(whole, -3);
    EXPECT_EQ(real, 2.5);
    EXPECT_EQ(out,
              "?\n Error: a whole number was expected, not \"12x\". \n"
              "?\n Error: a whole number was expected, not \"0x10\". \n"
              "??"
              "?");
}

// A history read in blocks of every size from 1 byte up gives what it gives
// read whole: lines that cross block edges, a line longer than the line
// buffer, carriage returns and a last line without a line feed.
TEST(ReaderParts, BlockSizeDoesNotShow) {
    std::string history = "Time (s), Force\r\n0.000, 1.5\r\n0.001 -2.5\n\n";
    history += "0.002, 4" + std::string(400, ' ') + "\n";  // cut after 299 bytes
    history += "0.003 3e+00 7\n0.004,2";  // a third column is ignored
    struct Reading {
        bool ascending;
        long counter;
        std::vector<float> force;
        double t_first, t_cur, dtmin, dtmax, ymax;
        std::string out;
    };
    auto read = [&](std::size_t block) {
        FDS fds;
        fds.initialize();
        fds.reader_block_bytes = block;
        TextStream in(history);
        fds.input_file = in.get();
        Reading r{};
        HistoryFigures figures;
        r.out = capture_stdout([&] { r.ascending = fds.read_data_lines(r.counter, figures); });
        fds.input_file = nullptr;
        r.force = fds.force;
        r.t_first = fds.t_first;
        r.t_cur = fds.t_cur;
        r.dtmin = figures.dtmin;
        r.dtmax = figures.dtmax;
        r.ymax = figures.ymax;
        return r;
    };
    const Reading whole = read(std::size_t(1) << 20);
    ASSERT_TRUE(whole.ascending);
    EXPECT_EQ(whole.counter, 5);  // the rest of the long line, blanks only, is a header line
    EXPECT_EQ(whole.t_cur, 0.004);
    for (std::size_t block = 1; block <= 310; ++block) {
        const Reading r = read(block);
        EXPECT_EQ(r.ascending, whole.ascending) << block;
        EXPECT_EQ(r.counter, whole.counter) << block;
        EXPECT_EQ(r.force, whole.force) << block;
        EXPECT_EQ(r.t_first, whole.t_first) << block;
        EXPECT_EQ(r.t_cur, whole.t_cur) << block;
        EXPECT_EQ(r.dtmin, whole.dtmin) << block;
        EXPECT_EQ(r.dtmax, whole.dtmax) << block;
        EXPECT_EQ(r.ymax, whole.ymax) << block;
        EXPECT_EQ(r.out, whole.out) << block;
    }
}

// A descending time returns false on the line that broke the order, which is
// stored but not counted, instead of ending the run; the step checks follow.
TEST(ReaderParts, DescendingTimeReturnsAndStepChecks) {
    FDS fds;
    fds.initialize();
    TextStream in("0 1\n0.5 2\n0.25 3\n1 4\n");
    fds.input_file = in.get();
    long counter = 0;
    HistoryFigures figures;
    bool ascending = true;
    capture_stdout([&] { ascending = fds.read_data_lines(counter, figures); });
    fds.input_file = nullptr;
    EXPECT_FALSE(ascending);
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(fds.num_points, 3);
    EXPECT_EQ(fds.t_cur, 0.25);
    EXPECT_EQ(figures.previous_time, 0.5);
    EXPECT_STREQ(fds.line_buf, "0.25 3\n");

    double dt = -1.0, sr = -1.0;
    EXPECT_FALSE(mean_time_step(1, 0.0, 0.0, dt, sr));
    EXPECT_EQ(dt, -1.0);  // left alone
    ASSERT_TRUE(mean_time_step(5, 1.0, 3.0, dt, sr));
    EXPECT_EQ(dt, 0.5);
    EXPECT_EQ(sr, 2.0);
    EXPECT_TRUE(time_step_is_constant(0.99, 1.0));
    EXPECT_FALSE(time_step_is_constant(0.98, 1.0));
    EXPECT_TRUE(time_step_is_constant(1e90, -1e90));  // no step at all
}
