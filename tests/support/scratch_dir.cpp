// Posix implementation; the Windows test build needs its own.
#if !defined(_WIN32)
#  include "scratch_dir.h"

#  include <dirent.h>
#  include <fcntl.h>
#  include <ftw.h>
#  include <stdio.h>
#  include <stdlib.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <algorithm>
#  include <fstream>
#  include <sstream>

wide_string to_wide(const std::string& utf8) {
    int n = os_utf8_to_wide(utf8.c_str(), -1, nullptr, 0);
    if (n <= 0) abort();
    wide_string out((size_t)n, 0);
    os_utf8_to_wide(utf8.c_str(), -1, &out[0], n);
    out.resize((size_t)n - 1);
    return out;
}

ScratchDir::ScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/tarvex-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) abort();
    root_ = buf.data();
}

static int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

ScratchDir::~ScratchDir() { nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

std::string ScratchDir::path(const std::string& name) const { return root_ + "/" + name; }

wide_string ScratchDir::wpath(const std::string& name) const { return to_wide(path(name)); }

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(root_.c_str());
    if (!dir) return names;
    while (struct dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool name_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void set_mtime(const std::string& path, long long seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = (time_t)seconds;
    times[0].tv_nsec = nanoseconds;
    times[1] = times[0];
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) abort();
}

int file_mode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (int)(st.st_mode & 0777);
}

void make_symlink(const std::string& target, const std::string& link) {
    if (symlink(target.c_str(), link.c_str()) != 0) abort();
}

void make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0) abort();
}
#endif
