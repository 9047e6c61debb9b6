// A private folder for file tests, removed with everything in it, and the
// few file-system calls the tests need that the library does not offer.
#ifndef TARVEX_TEST_SCRATCH_DIR_H
#define TARVEX_TEST_SCRATCH_DIR_H

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/wide_string.h"

wide_string to_wide(const std::string& utf8);

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The full path of name inside the folder, narrow or wide.
    std::string path(const std::string& name) const;
    wide_string wpath(const std::string& name) const;
    // The names in the folder, sorted.
    std::vector<std::string> entries() const;
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

void write_file(const std::string& path, const std::string& data);
// The file's bytes; "<missing>" when it cannot be read.
std::string read_file(const std::string& path);
// Whether the name exists (a dangling link counts).
bool name_exists(const std::string& path);
void set_mtime(const std::string& path, long long seconds, long nanoseconds);
void make_dir(const std::string& path);
// Posix only (Windows has no permission bits; links need a privilege there).
// Permission bits (the low 9 bits of the mode); -1 when missing.
int file_mode(const std::string& path);
void make_symlink(const std::string& target, const std::string& link);

#endif
