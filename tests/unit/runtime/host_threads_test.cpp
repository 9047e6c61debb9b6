// Short-lived host threads that call into the DLL leave nothing behind: the
// state the statically linked TLS library keeps for each such thread is
// freed when the thread ends. (Posix frees it through the TLS library's own
// thread-exit handler; only the DLL needs its thread-detach hook.)
#include <gtest/gtest.h>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <winsock2.h>
#  include <ws2tcpip.h>
#  include <windows.h>

#  include <stdio.h>

#  include <string>
#  include <thread>

#  include "support/scratch_dir.h"
#  include "tarvex.h"

namespace {

// Bytes in use in every heap of the process (the DLL's C runtime allocates
// from a heap of its own).
long long heap_bytes_in_use() {
    HANDLE heaps[256];
    DWORD count = GetProcessHeaps(256, heaps);
    long long total = 0;
    for (DWORD i = 0; i < count && i < 256; i++) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += (long long)entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

typedef int(TARVEX_CALL* set_option_fn)(tarvex_client*, uint32_t, ...);
typedef int(TARVEX_CALL* init_fn)(tarvex_client**);
typedef void(TARVEX_CALL* uninit_fn)(tarvex_client*);
typedef int(TARVEX_CALL* ask_fn)(tarvex_client*, const tarvex_query*, tarvex_response**);
typedef void(TARVEX_CALL* free_response_fn)(tarvex_response*);

struct thread_work {
    set_option_fn set_option;
    const char* ca_files[2];
    unsigned count;
    int result;
};

DWORD WINAPI host_thread(void* arg) {
    thread_work* work = static_cast<thread_work*>(arg);
    // Once the TLS context exists, a changed CA file is loaded into it on
    // the calling thread, by the TLS library.
    work->result = work->set_option(nullptr, TARVEX_OPT_CA_FILE, work->ca_files[work->count++ % 2]);
    return 0;
}

// A TLS query to a loopback listener that closes each connection: the
// DLL makes its TLS context for it.
void make_tls_context(HMODULE dll) {
    auto init = (init_fn)(void*)GetProcAddress(dll, "tarvex_init");
    auto uninit = (uninit_fn)(void*)GetProcAddress(dll, "tarvex_uninit");
    auto set_option = (set_option_fn)(void*)GetProcAddress(dll, "tarvex_set_option");
    auto ask = (ask_fn)(void*)GetProcAddress(dll, "tarvex_ask");
    auto free_response = (free_response_fn)(void*)GetProcAddress(dll, "tarvex_free_response");
    ASSERT_TRUE(init && uninit && set_option && ask && free_response);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    ASSERT_EQ(0, bind(listener, (sockaddr*)&addr, sizeof addr));
    ASSERT_EQ(0, listen(listener, 8));
    ASSERT_EQ(0, getsockname(listener, (sockaddr*)&addr, &len));
    std::thread closer([&] {
        for (int i = 0; i < 4; i++) {
            SOCKET c = accept(listener, nullptr, nullptr);
            if (c == INVALID_SOCKET) return;
            closesocket(c);
        }
    });
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, init(&client));
    std::string server = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    EXPECT_EQ(0, set_option(client, TARVEX_OPT_FIXED_SERVER, server.c_str()));
    EXPECT_EQ(0, set_option(client, TARVEX_OPT_SECURE_CONNECTION, 1u));
    tarvex_query query = {};
    query.path = "/q";
    query.timeout_ms = 3000;
    tarvex_response* response = nullptr;
    if (ask(client, &query, &response) == 0) free_response(response);
    uninit(client);
    closesocket(listener);
    closer.join();
}

// Runs count threads one after the other; false when one could not run.
bool run_host_threads(thread_work* work, int count) {
    for (int i = 0; i < count; i++) {
        HANDLE t = CreateThread(nullptr, 0, host_thread, work, 0, nullptr);
        if (!t) return false;
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        if (work->result != 0) return false;
    }
    return true;
}

TEST(HostThreads, ThreeThousandShortThreadsLeaveNoTlsState) {
    ScratchDir dir;
    std::string lib = dir.path("tarvex-threads.dll");
    write_file(lib, read_file(TARVEX_SHARED_LIB));
    HMODULE handle = LoadLibraryW(to_wide(lib).c_str());
    ASSERT_NE(nullptr, handle) << GetLastError();
    thread_work work;
    work.set_option = (set_option_fn)(void*)GetProcAddress(handle, "tarvex_set_option");
    ASSERT_NE(nullptr, (void*)work.set_option);
    // Files that are not there: each load fails inside the TLS library,
    // which records the error in the thread's state.
    std::string ca_a = dir.path("a.pem"), ca_b = dir.path("b.pem");
    work.ca_files[0] = ca_a.c_str();
    work.ca_files[1] = ca_b.c_str();
    work.count = 0;
    work.result = -1;
    make_tls_context(handle);
    if (HasFatalFailure()) return;
    // A first round makes whatever the process keeps once (the TLS
    // library's globals, the heaps' own growth).
    ASSERT_TRUE(run_host_threads(&work, 200)) << work.result;
    long long before = heap_bytes_in_use();
    enum { THREADS = 3000 };
    ASSERT_TRUE(run_host_threads(&work, THREADS)) << work.result;
    long long after = heap_bytes_in_use();
    long long grown = after - before;
    printf("heap in use: %lld bytes before, %lld after %d threads (%+lld)\n", before, after,
           (int)THREADS, grown);
    // A leak of the per-thread state is hundreds of bytes a thread; what
    // is left may not grow with the number of threads.
    EXPECT_LT(grown, 16 * 1024) << "bytes left by " << THREADS << " ended threads";
    EXPECT_TRUE(FreeLibrary(handle));
}

}  // namespace
#endif
