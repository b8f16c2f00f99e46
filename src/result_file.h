// result_file.h - one result file written with every step checked.
//
// Every file the program leaves behind (best.psd, vrs.txt, the damage files,
// and any later result file) is written through a ResultFile:
//
//     ResultFile file;
//     if (!file.create(name)) { <say it could not be created>; <go on>; }
//     for (...) file.print(" %12.5e \t %12.5e\n", f, value);
//     bool written = file.finish();
//
// create() truncates or makes the file and says nothing when it fails, so
// that each caller keeps its own message.  print() checks each write; after
// the first failure nothing more is written.  finish() flushes and closes,
// checking both, and when any step failed prints
//     "\n Error: could not write <name>: <reason> \n"
// on standard output, <reason> being strerror of the first failure (a full
// disk gives "No space left on device"), and returns false: the caller must
// then not present the file as written.  A file still open when its
// ResultFile is destroyed is finished then.
#ifndef FORCEPSD_RESULT_FILE_H
#define FORCEPSD_RESULT_FILE_H

#include <cstdio>
#include <string>

class ResultFile {
public:
    ResultFile() = default;
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // Opens `name` for writing ("w"); false, printing nothing, when it cannot.
    bool create(const std::string& name);

    // Formatted output as fprintf, checked.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Flushes and closes; true when the file was created and every write, the
    // flush and the close succeeded.  Reports a failure as described above, on
    // `report` (standard output unless a caller keeps its messages elsewhere).
    bool finish(std::FILE* report = stdout);

    bool is_open() const { return file_ != nullptr; }
    const std::string& name() const { return name_; }

private:
    void note_failure();  // keeps errno of the first failure

    FILE* file_ = nullptr;
    std::string name_;
    int error_ = 0;  // errno of the first failed write, flush or close; 0 = none
};

#endif
