// result_file.h - one result file written with every step checked, and never
// left half-written under its name.
//
// Every file the program leaves behind (best.psd, vrs.txt, the damage files,
// summary.json and any later result file) is written through a ResultFile:
//
//     ResultFile file;
//     if (!file.create(path)) { <say it could not be created>; <go on>; }
//     for (...) file.print(" %12.5e \t %12.5e\n", f, value);
//     std::string failure;
//     bool written = file.finish(failure);   // failure: the message, if any
//
// The text goes to a temporary file beside the result (".<name>.XXXXXX" in
// the same folder, so that the last step is a rename within one file
// system).  Only when every write, the flush and the close have succeeded is
// the temporary renamed onto the result's name; otherwise it is removed.  A
// file under the result's name is therefore either absent, the previous
// one untouched, or complete: a full disk, a file size limit or a crash
// between create() and finish() never leaves a truncated result.
//
// create() says nothing when it fails, so that each caller keeps its own
// message.  print() checks each write; after the first failure nothing more
// is written.  finish() reports a failure as the text
//     "\n Error: could not write <name>: <reason> \n"
// <reason> being strerror of the first failure (a full disk gives "No space
// left on device", a file size limit "File too large"): the caller shows it
// where its reports go and must not present the file as written.  Nothing
// here prints.
#ifndef FORCEPSD_RESULT_FILE_H
#define FORCEPSD_RESULT_FILE_H

#include <cstdio>
#include <string>

class ResultFile {
public:
    ResultFile() = default;
    // A file still open was never finished (an error unwound past its
    // writer): it may be cut short, so it never takes its final name; the
    // temporary is removed and a file already under that name stays as it was.
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // Opens a temporary file beside `path` for the text of the result; false,
    // printing nothing, when it cannot (folder missing or not writable,
    // `path` a folder or an existing file that may not be written).  The
    // result gets the permissions fopen(path, "w") would give a new file:
    // 0666 less the process's umask.  A file still open from an earlier
    // create() is finished first.
    bool create(const std::string& path);

    // Formatted output as fprintf, checked.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Bytes as they are (a binary result), checked as print's output is.
    void write(const void* data, std::size_t size);

    // Flushes and closes the temporary file, then renames it onto the path
    // given to create().  True when the file was created and every write, the
    // flush, the close and the rename succeeded; `failure` is then empty.
    // Otherwise the temporary is removed, `failure` holds the message
    // described above (empty when create() had failed: its caller has
    // already said so) and the result is false.
    bool finish(std::string& failure);

    bool is_open() const { return file_ != nullptr; }
    // The path given to create().
    const std::string& name() const { return name_; }

private:
    void note_failure();  // keeps errno of the first failure
    void discard_temporary();

    FILE* file_ = nullptr;
    std::string name_;       // the result's path, as given to create()
    std::string temporary_;  // the temporary file's path while open
    int error_ = 0;  // errno of the first failed write, flush, close or rename; 0 = none
};

// The path of result file `name` in `folder`: `name` itself when the folder
// is "" (the working directory), otherwise folder/name with one slash between.
std::string result_path(const std::string& folder, const std::string& name);

// A run that fails takes back the result files it wrote; one that replaced
// an earlier file of the same name (a run again into the same folder) puts
// that file back.  keep_earlier_file(path) keeps the file now under `path`
// under a hidden name beside it (".<name>.earlier.XXXXXX", a hard link, or
// a copy where the file system has none) and returns that name; "" when
// there is no file under `path` or it could not be kept.  The caller then
// either puts it back (rename onto `path`) or removes it.  Nothing here
// prints.
std::string keep_earlier_file(const std::string& path);

#endif
