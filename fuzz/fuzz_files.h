// fuzz_files.h - what the targets that write files and run the program
// share: a private scratch folder, the bytes as a file in it, the contract of
// a refusal (forcepsd::RunError of an expected kind, one line, nothing left
// behind) and of a completed run (only whole result files, every number in
// them finite).
#ifndef FORCEPSD_FUZZ_FILES_H
#define FORCEPSD_FUZZ_FILES_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "forcepsd.h"
#include "fuzz_util.h"

namespace fuzz {

// A folder of this process under $TMPDIR (or /tmp), made once; several
// fuzzer processes in parallel each have their own.
inline const std::string& scratch_folder() {
    static std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/forcepsd_fuzz_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        require(mkdtemp(name.data()) != nullptr, "cannot make the scratch folder");
        return std::string(name.data());
    }();
    return folder;
}

inline void remove_tree(const std::string& dir);

// The scratch folder goes when the fuzzer ends normally (a crash leaves it,
// with the input that did it).
inline void remove_scratch_folder_at_exit() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    scratch_folder();  // made before the handler is registered, so destroyed after it ran
    std::atexit([] { remove_tree(scratch_folder()); });
}

inline void write_file(const std::string& path, const void* data, std::size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr, "cannot write a scratch file");
    require(size == 0 || std::fwrite(data, 1, size, file) == size, "short write of a scratch file");
    require(std::fclose(file) == 0, "cannot close a scratch file");
}

inline void write_file(const std::string& path, const std::string& text) {
    write_file(path, text.data(), text.size());
}

inline std::string read_file(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char block[1 << 14];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    std::fclose(file);
    return text;
}

// Every entry under `dir` (files and folders), paths relative to it.
inline void entries_under(const std::string& dir, const std::string& prefix,
                          std::vector<std::string>& found) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        found.push_back(prefix + name);
        if (S_ISDIR(st.st_mode)) entries_under(path, prefix + name + "/", found);
    }
    closedir(d);
}

inline void remove_tree(const std::string& dir) {
    std::vector<std::string> found;
    entries_under(dir, "", found);
    // Deepest first: a folder's entries are listed after it.
    for (std::size_t i = found.size(); i-- > 0;) std::remove((dir + "/" + found[i]).c_str());
    rmdir(dir.c_str());
}

// An empty folder `name` in the scratch folder, emptied first when left over.
inline std::string fresh_folder(const std::string& name) {
    const std::string dir = scratch_folder() + "/" + name;
    remove_tree(dir);
    require(mkdir(dir.c_str(), 0700) == 0, "cannot make a scratch folder");
    return dir;
}

// What the execution was doing, said with a finding (a target that builds
// its input from the bytes describes it here).
inline std::string& context() {
    static std::string text;
    return text;
}

// Says what broke and what showed it, then aborts (see require()).
[[noreturn]] inline void finding(const char* what, const std::string& detail) {
    std::fprintf(stderr, "invariant broken: %s: %s\n", what, detail.c_str());
    if (!context().empty()) std::fprintf(stderr, "while: %s\n", context().c_str());
    std::abort();
}

// A finding of a kind already reported (its tag, e.g. "files-left") stops
// the fuzzer like any other, unless the tag is listed in the environment
// variable FORCEPSD_FUZZ_TOLERATE (comma-separated): then it is said once
// on standard error and the execution goes on, so that a long campaign can
// look past a known defect that is being mended.  `make fuzz` never sets it.
inline bool tolerated(const std::string& tag) {
    const char* list = std::getenv("FORCEPSD_FUZZ_TOLERATE");
    if (list == nullptr) return false;
    const std::string tags = std::string(",") + list + ",";
    return tags.find("," + tag + ",") != std::string::npos;
}

inline void known_finding(const std::string& tag, const char* what, const std::string& detail) {
    if (!tolerated(tag)) finding(what, detail);
    static std::vector<std::string> said;
    for (const std::string& old : said) {
        if (old == tag) return;
    }
    said.push_back(tag);
    std::fprintf(stderr, "known finding (%s, tolerated from now on): %s: %s\n", tag.c_str(), what,
                 detail.c_str());
}

// The documented refusal: a RunError of one of `kinds` whose what() is one
// non-empty line.
inline void check_refusal(const forcepsd::RunError& error,
                          std::initializer_list<forcepsd::ErrorKind> kinds) {
    const std::string message = error.what();
    bool expected_kind = false;
    for (forcepsd::ErrorKind kind : kinds) expected_kind = expected_kind || error.kind() == kind;
    if (!expected_kind) {
        finding("a RunError of an undocumented kind",
                std::to_string(static_cast<int>(error.kind())) + ": " + message);
    }
    if (message.empty()) finding("a RunError without a message", "");
    if (message.find('\n') != std::string::npos) finding("a RunError message of several lines", message);
}

// The word starting at text[i] up to a blank or a separator of the result
// files and JSON (, ; : [ ] { } ").
inline bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';' || c == ':' ||
           c == '[' || c == ']' || c == '{' || c == '}' || c == '"' || c == '(' || c == ')' ||
           c == '=';
}

// "" when every word of `text` that reads whole as a number (strtod) is
// finite; else that word.  "inf", "nan", "-inf" and "1e999" are such words.
// nan_allowed: "nan" is the documented "no data" (measured_psd.txt above a
// slower history's own last line); inf never is.
inline std::string non_finite_word(const std::string& text, bool nan_allowed = false) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_separator(text[i])) ++i;
        std::size_t end = i;
        while (end < text.size() && !is_separator(text[end])) ++end;
        if (end > i) {
            const std::string word = text.substr(i, end - i);
            char* stop = nullptr;
            const double value = std::strtod(word.c_str(), &stop);
            if (stop != word.c_str() && *stop == '\0' && !std::isfinite(value) && !(nan_allowed && std::isnan(value))) {
                return word;
            }
        }
        i = end;
    }
    return "";
}

// summary.json writes a number that is not finite as null.  Null is the
// documented "not known / not set" only for these keys (and for the sections
// of a run that had none: refinement, life_profile, check).
inline bool null_allowed(const std::string& key) {
    for (const char* name : {"file", "samples", "time_step", "slope_limit", "sample_rate", "check",
                             "time_compression", "max_force_factor", "version", "refinement",
                             "life_profile",
                             // the refinement's, when none of its candidates could be scaled
                             "best_ratio",
                             // a constant history's, and a history of zeros'
                             "kurtosis", "crest_factor",
                             // when no history gave a measured PSD; its resolution when left to
                             // the run; the drive signal's sections when none was asked for
                             "measured_psd", "psd_resolution", "synthesis", "verify"}) {
        if (key == name) return true;
    }
    return false;
}

inline void check_json_values(const nlohmann::json& value, const std::string& key,
                              const std::string& where) {
    if (value.is_null() && !null_allowed(key)) {
        finding("summary.json: null (a number that is not finite) at key", where + key);
    }
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        finding("summary.json: a number that is not finite at key", where + key);
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            check_json_values(it.value(), it.key(), where + key + "/");
        }
    }
    if (value.is_array()) {
        for (const nlohmann::json& element : value) check_json_values(element, key, where);
    }
}

inline bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// After a run refused: nothing may be left in `out`.
inline void check_nothing_left(const std::string& out, const forcepsd::RunError& error) {
    std::vector<std::string> left;
    entries_under(out, "", left);
    if (!left.empty()) {
        known_finding("files-left", "a refused run left a file",
                      left.front() + " (" + error.what() + ")");
    }
}

// After a run completed: every file in `out` is one the run says it wrote
// whole, and every number in it is finite; summary.json is JSON whose values
// are finite (null only where documented).
inline void check_results(const std::string& out, const forcepsd::Result& result) {
    if (result.files_failed != 0) finding("a completed run failed to write a file", "");
    std::vector<std::string> found;
    entries_under(out, "", found);
    for (const std::string& name : found) {
        const std::string path = out + "/" + name;
        bool listed = false;
        for (const std::string& written : result.files_written) {
            listed = listed || written == path || ends_with(written, "/" + name);
        }
        if (!listed) finding("a file the run does not list as written", name);
        const std::string text = read_file(path);
        // summary.json quotes file names, which may hold any word ("nan"):
        // its numbers are judged as JSON values instead.
        if (!ends_with(name, ".json")) {
            const std::string bad = non_finite_word(text, name == "measured_psd.txt");
            if (!bad.empty()) finding("a result file holds a number that is not finite", name + ": " + bad);
        } else {
            nlohmann::json summary = nlohmann::json::parse(text, nullptr, false);
            if (summary.is_discarded()) finding("a JSON result that does not parse", name);
            // A check searches nothing: its record is null by design.
            if (summary.is_object() && summary.contains("check") && !summary["check"].is_null() &&
                summary.contains("record") && summary["record"].is_null()) {
                summary.erase("record");
            }
            check_json_values(summary, "", name + ": ");
        }
    }
    if (!std::isfinite(result.record) || !std::isfinite(result.force_rms)) {
        finding("a completed run's record or rms is not finite",
                std::to_string(result.record) + " " + std::to_string(result.force_rms));
    }
}

// Another exception than RunError out of the program is a finding.
[[noreturn]] inline void unexpected_exception(const std::exception& error) {
    finding("an exception other than forcepsd::RunError", error.what());
}

// An observer that shows nothing and never stops the run.
class SilentObserver : public forcepsd::Observer {
public:
    bool wants(forcepsd::Report) const override { return false; }
};

}  // namespace fuzz

#endif
