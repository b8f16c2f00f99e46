// Breakpoint table, best.psd, best-envelope damage files, the file list and
// vrs.txt, set up by hand on an analysis object in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "e2e.h"
#include "fds.h"

namespace {

std::string slurp(const std::string& path) { return e2e::read_file(path); }

// True for a folder as well as a regular file, since only the success of stat counts.
bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

using e2e::capture_stdout;

// Runs each test in a fresh temporary working folder, and back.
class ReportFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/forcepsd_reports_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Saved before the chdir below, because TearDown needs the absolute path to find its way
        // back.
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        // Leaves the folder before deleting it. A failed chdir returns here, so the removal is
        // then skipped.
        ASSERT_EQ(chdir(previous_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        int rc = std::system(cmd.c_str());
        (void)rc;
    }

    // 2 Q cases x 3 exponents on a 3-point grid; damage of case (i, j) at grid
    // point k is 100 (i+1) + 10 (j+1) + k, so every file shows where it came from.
    static std::unique_ptr<FDS> two_q_three_b() {
        auto fds = std::make_unique<FDS>();
        fds->initialize();
        fds->progress_mode = 1;
        fds->fn = {10.0, 20.0, 40.0};
        // These equal 1/(2Q) for Q 10 and 50, matching the labels typed by hand in q_text.
        fds->damp = {0.05, 0.01};
        fds->bexp = {3.0, 4.0, 6.4};
        // Comes after fn, damp and bexp are filled, since their lengths set the table's extent,
        // and before the loop below writes through cell().
        fds->size_damage_tables();
        const char* q_text[] = {"10", "50"};
        const char* b_text[] = {"3", "4", "6p4"};
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Damping is the outer index: i = 1, j = 2 gives n = 5, the file named Q50_b6p4.
                int n = i * 3 + j;
                std::snprintf(fds->input_damage_names[n], kNameLength,
                              "input_damage_Q%s_b%s.txt", q_text[i], b_text[j]);
                std::snprintf(fds->envelope_damage_names[n], kNameLength,
                              "best_envelope_damage_Q%s_b%s.txt", q_text[i], b_text[j]);
                for (int k = 0; k < 3; ++k) {
                    // No two cells share a value, so a swapped index shows up in the output: i =
                    // 1, j = 2, k = 0 stores 230.
                    fds->sam_damage[fds->cell(i, j, k)] = 100.0 * (i + 1) + 10.0 * (j + 1) + k;
                }
            }
        }
        fds->nfiles = 6;
        fds->nbreak = 3;
        const double freq[] = {10.0, 20.0, 40.0};
        // Spans about ten decades, so a fixed-point format would lose the smallest value.
        const double psd[] = {2.5e-7, 0.5, 1234.5};
        for (int k = 0; k < 3; ++k) {
            fds->best_freq[k] = freq[k];
            fds->best_amp[k] = psd[k];
        }
        return fds;
    }

    std::string dir_;
    char previous_[4096];
};

const char* const kTableHeader =
    "\n        Freq      PSD         Slope      Slope \n"
    "        (Hz)      (G^2/Hz)     (N)       (dB/octave) \n";

}  // namespace

// Rising 20 -> 40 Hz from 0.01 to 0.04 (N = 2, 2 x 10 log10 2 dB/octave), a
// flat segment, a falling one down to a value below 5e-6 that prints 0.00000.
TEST(BreakpointTable, PrintsSlopesInBothFormsAndNoSlopeOnTheLastRow) {
    FDS fds;
    fds.nbreak = 4;
    fds.sam_freq = {20.0, 40.0, 80.0, 160.0};
    const double psd[] = {0.01, 0.04, 0.04, 1e-6};
    for (int k = 0; k < 4; ++k) fds.amp[k] = psd[k];

    // N is log10(PSD ratio) / log10(frequency ratio), and the dB figure is 10 log10 of the PSD
    // ratio per octave. The last segment gives log10(1e-6 / 0.04) = -4.60206, hence -15.2877 and
    // -46.0206. Both use the stored 1e-6, not the 0.00000 that is printed.
    std::string out = capture_stdout([&] { fds.PRINTPSD(); });

    EXPECT_EQ(out, std::string(kTableHeader) +
                       "       20.00      0.01000       2.0000       6.0206\n"
                       "       40.00      0.04000       0.0000       0.0000\n"
                       "       80.00      0.04000     -15.2877     -46.0206\n"
                       "      160.00      0.00000\n");
}

TEST_F(ReportFiles, BestPsdKeepsSmallValuesInScientificForm) {
    auto fds = two_q_three_b();
    fds->writebest();
    EXPECT_EQ(slurp("best.psd"),
              " 1.00000e+01 \t  2.50000e-07\n"
              " 2.00000e+01 \t  5.00000e-01\n"
              " 4.00000e+01 \t  1.23450e+03\n");
    // The name still refers to the PSD file after writebest has gone on to write the envelope
    // files.
    EXPECT_STREQ(fds->damage_filename, "best.psd");
}

TEST_F(ReportFiles, EnvelopeFilesFollowDampingThenExponentOrder) {
    auto fds = two_q_three_b();
    fds->writebest();

    EXPECT_EQ(slurp("best_envelope_damage_Q10_b3.txt"),
              " 1.00000e+01 \t  1.10000e+02\n"
              " 2.00000e+01 \t  1.11000e+02\n"
              " 4.00000e+01 \t  1.12000e+02\n");
    // File n belongs to damping case n / 3 and exponent case n % 3.
    for (int n = 0; n < 6; ++n) {
        std::ifstream in(fds->envelope_damage_names[n]);
        ASSERT_TRUE(in.good()) << fds->envelope_damage_names[n];
        int lines = 0;
        double f = 0, damage = 0;
        while (in >> f >> damage) {
            EXPECT_EQ(f, fds->fn[lines]);
            // File 4 has damping case 1 and exponent case 1, so its rows read 220, 221, 222. Exact
            // comparison works because these whole numbers survive the six printed digits.
            EXPECT_EQ(damage, 100.0 * (n / 3 + 1) + 10.0 * (n % 3 + 1) + lines);
            ++lines;
        }
        // Without this count an empty file would pass, as the loop body would never run.
        EXPECT_EQ(lines, 3) << fds->envelope_damage_names[n];
    }
}

TEST_F(ReportFiles, FileListNamesInputThenEnvelopeFiles) {
    auto fds = two_q_three_b();
    // writebest is not called first: the list comes from the stored names and needs no files on
    // disk.
    std::string out = capture_stdout([&] { fds->output_files(); });

    std::string expected = "\n\n\n FDS Output files - fn(Hz) Damage Index \n\n";
    for (int n = 0; n < 6; ++n) expected += " " + std::string(fds->input_damage_names[n]) + " \n";
    expected += "\n";
    for (int n = 0; n < 6; ++n) expected += " " + std::string(fds->envelope_damage_names[n]) + " \n";
    EXPECT_EQ(out, expected);
}

TEST_F(ReportFiles, VrsHasOneLinePerGridPointInGeneralForm) {
    FDS fds;
    fds.fn = {20.0, 28.284271, 40.0};
    fds.resp_psd = {1.0, 2.0, 3.0};
    // Chosen to reach both styles of the general format at five significant digits: 1234567
    // switches to an exponent, while 0.000123456 stays in plain decimals. The resp_psd values do
    // not appear in the output.
    fds.rms_fn = {1.5, 1234567.0, 0.000123456};
    fds.write_vrs();
    EXPECT_EQ(slurp("vrs.txt"),
              "           20 \t          1.5 \n"
              "       28.284 \t   1.2346e+06 \n"
              "           40 \t   0.00012346 \n");
}

// A result file that cannot be created is named in an error, and every other
// file is still written.
TEST_F(ReportFiles, UnwritableResultFilesAreReportedAndTheOthersWritten) {
    auto fds = two_q_three_b();
    fds->resp_psd = {1.0, 1.0, 1.0};
    fds->rms_fn = {1.0, 2.0, 3.0};
    // A folder already holding the name makes opening it for writing fail, even for root, which
    // permission bits would not do.
    ASSERT_EQ(mkdir("best.psd", 0755), 0);
    ASSERT_EQ(mkdir("best_envelope_damage_Q10_b4.txt", 0755), 0);
    ASSERT_EQ(mkdir("vrs.txt", 0755), 0);

    std::string out = capture_stdout([&] {
        fds->writebest();
        fds->write_vrs();
    });

    EXPECT_NE(out.find("\n Error: could not create the file best.psd \n"), std::string::npos);
    EXPECT_NE(out.find("\n Error: could not create the file best_envelope_damage_Q10_b4.txt \n"),
              std::string::npos);
    EXPECT_NE(out.find("\n Error: could not create the file vrs.txt \n"), std::string::npos);
    for (int n = 0; n < 6; ++n) {
        // n = 1 is Q10_b4, the name taken by a folder above.
        if (n == 1) continue;
        // Three lines of 28 characters: two 11-character numbers, four blanks, a tab and the line
        // end.
        EXPECT_EQ(slurp(fds->envelope_damage_names[n]).size(), 3u * 28u)
            << fds->envelope_damage_names[n];
    }
    EXPECT_TRUE(exists("best_envelope_damage_Q50_b6p4.txt"));
}
