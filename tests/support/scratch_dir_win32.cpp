// Windows implementation (the posix one is scratch_dir.cpp). Paths are
// UTF-8 here as there, and reach the system as UTF-16. Windows has no
// permission bits and links need a privilege, so file_mode and
// make_symlink exist only on posix: a test that uses them unguarded does
// not link.
#if defined(_WIN32)
#  include "scratch_dir.h"

#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>

#  include <stdlib.h>

#  include <algorithm>
#  include <atomic>
#  include <filesystem>
#  include <fstream>
#  include <sstream>

namespace fs = std::filesystem;

static fs::path native(const std::string& utf8) { return fs::u8path(utf8); }

wide_string to_wide(const std::string& utf8) {
    int n = os_utf8_to_wide(utf8.c_str(), -1, nullptr, 0);
    if (n <= 0) abort();
    wide_string out((size_t)n, 0);
    os_utf8_to_wide(utf8.c_str(), -1, &out[0], n);
    out.resize((size_t)n - 1);
    return out;
}

ScratchDir::ScratchDir() {
    static std::atomic<unsigned> counter{0};
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = "tarvex-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(counter++) + "-" + std::to_string(GetTickCount());
        std::error_code ec;
        fs::path dir = base / name;
        if (fs::create_directory(dir, ec)) {
            root_ = dir.generic_u8string();
            return;
        }
    }
    abort();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(native(root_), ec);
}

std::string ScratchDir::path(const std::string& name) const { return root_ + "/" + name; }

wide_string ScratchDir::wpath(const std::string& name) const { return to_wide(path(name)); }

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(native(root_), ec))
        names.push_back(e.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
    out << data;
}

std::string read_file(const std::string& path) {
    std::ifstream in(native(path), std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool name_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(native(path), ec));
}

void set_mtime(const std::string& path, long long seconds, long nanoseconds) {
    // 100-nanosecond intervals since 1601-01-01.
    unsigned long long t = (unsigned long long)(seconds + 11644473600LL) * 10000000ULL +
                           (unsigned long long)(nanoseconds / 100);
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)t;
    ft.dwHighDateTime = (DWORD)(t >> 32);
    wide_string w = to_wide(path);
    HANDLE h = CreateFileW((const wchar_t*)w.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) abort();
    BOOL ok = SetFileTime(h, NULL, &ft, &ft);
    CloseHandle(h);
    if (!ok) abort();
}

void make_dir(const std::string& path) {
    std::error_code ec;
    if (!fs::create_directory(native(path), ec)) abort();
}
#endif
