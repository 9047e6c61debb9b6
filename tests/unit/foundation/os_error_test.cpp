#include <errno.h>
#include <gtest/gtest.h>

#include "foundation/file_map.h"
#include "foundation/os_error.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"
#include "tarvex.h"

struct error_row {
    u32 os_error;
    u32 code;
};

// Every row of the table, Windows and socket numbers alike.
static const error_row kTable[] = {
    {2, 2},       {3, 2},       {4, 24},      {5, 13},      {6, 77},      {8, 12},
    {14, 12},     {39, 28},     {50, 95},     {54, 16},     {80, 17},     {87, 22},
    {110, 10001}, {111, 75},    {112, 28},    {113, 24},    {123, 22},    {148, 16},
    {170, 16},    {183, 17},    {223, 7},     {487, 14},    {10004, 4},   {10014, 14},
    {10022, 22},  {10024, 24},  {10035, 11},  {10036, 115}, {10038, 88},  {10039, 89},
    {10040, 90},  {10045, 95},  {10050, 100}, {10051, 101}, {10052, 102}, {10053, 103},
    {10054, 104}, {10055, 105}, {10057, 107}, {10058, 108}, {10060, 110}, {10065, 113},
    {11002, 11},
};

TEST(OsErrorToCode, EveryRowWhateverTheDefault) {
    for (const error_row& r : kTable) {
        EXPECT_EQ(r.code, os_error_to_code(r.os_error, 2)) << r.os_error;
        EXPECT_EQ(r.code, os_error_to_code(r.os_error, 10012)) << r.os_error;
    }
}

TEST(OsErrorToCode, NumbersWithoutARowGiveTheDefault) {
    const error_row cases[] = {
        {0, 10012},     {1, 2},       {32, 2},  // sharing violation
        {10061, 110},                           // refused: no row, though errno has a twin
        {10048, 10006}, {10064, 111}, {10056, 22}, {7, 10002}, {1006, 10002}, {0xFFFFFFFFu, 75},
    };
    for (const error_row& c : cases)
        EXPECT_EQ(c.code, os_error_to_code(c.os_error, c.code)) << c.os_error;
}

#if !defined(_WIN32)
// errno values the test cannot provoke (the tests run as root, so a
// permission is never refused) go through the translation and the table.
TEST(OsErrorToCode, ThroughTheErrnoTranslation) {
    struct {
        int err;
        u32 code;
    } windows[] = {
        {ENOENT, 2},
        {ENOTDIR, 2},
        {EACCES, 13},
        {EPERM, 13},
        {EMFILE, 24},
        {ENFILE, 24},
        {ENOMEM, 12},
        {ENOSPC, 28},
        {EDQUOT, 28},
        {EFBIG, 7},
        {EBUSY, 16},
        {EEXIST, 17},
        {EINVAL, 22},
        {EBADF, 77},
        {EFAULT, 14},
        // No row: the step's default (here 10011).
        {ENAMETOOLONG, 10011},
        {ELOOP, 10011},
        {EROFS, 10011},
        {EIO, 10011},
        {0, 10011},
    };
    for (const auto& c : windows)
        EXPECT_EQ(c.code, os_error_to_code(os_errno_to_windows(c.err), 10011)) << c.err;

    struct {
        int err;
        u32 code;
    } sockets[] = {
        {EAGAIN, 11},      {EINPROGRESS, 115},    {EINTR, 4},
        {ECONNRESET, 104}, {EPIPE, 104},          {ETIMEDOUT, 110},
        {ENOTCONN, 107},   {ECONNABORTED, 103},   {EHOSTUNREACH, 113},
        {ENOBUFS, 105},    {ECONNREFUSED, 10006}, {EADDRINUSE, 10006},
        {EISCONN, 10006},  {EHOSTDOWN, 10006},
    };
    for (const auto& c : sockets)
        EXPECT_EQ(c.code, os_error_to_code(os_errno_to_winsock(c.err), 10006)) << c.err;
}
#endif

// Real failed calls, mapped the way callers map them.
TEST(OsErrorToCode, ThroughRealCalls) {
    ScratchDir dir;
    write_file(dir.path("plain"), "x");
    write_file(dir.path("empty"), "");
    make_dir(dir.path("folder"));

    EXPECT_EQ(nullptr,
              os_file_open_existing(dir.wpath("missing").c_str(), OS_FILE_READ, OS_SHARE_READ));
    EXPECT_EQ(2u, os_error_to_code(os_last_error(), 2));

    // Creating in a missing folder keeps the meaning "missing", not the
    // create step's default.
    EXPECT_EQ(nullptr, os_file_create(dir.wpath("nowhere/new").c_str(), 0));
    EXPECT_EQ(2u, os_error_to_code(os_last_error(), 13));

    // A folder opened as a file is refused as on Windows, root or not.
    EXPECT_EQ(nullptr,
              os_file_open_existing(dir.wpath("folder").c_str(), OS_FILE_READ, OS_SHARE_READ));
    EXPECT_EQ(13u, os_error_to_code(os_last_error(), 2));

    EXPECT_EQ(nullptr, os_file_create_new(dir.wpath("plain").c_str()));
    EXPECT_EQ(17u, os_error_to_code(os_last_error(), 13));

    file_map* map = nullptr;
    EXPECT_EQ((u32)TARVEX_EMAP, file_map_open(dir.wpath("empty").c_str(), FILE_MAP_READ, &map));
    EXPECT_EQ(nullptr, map);
}
