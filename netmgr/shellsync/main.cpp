// shellsync N TIMEOUT: returns when N callers have arrived, so that several PPPoE links dial at the same moment.

#include "core/owner.h"
#include "core/result.h"
#include "core/text.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>

namespace vx::shellsync {
namespace {

constexpr const char* gate_name = "SYNCSHELL_block";
constexpr const char* counter_name = "SYNCSHELL_count";

using semaphore = c_ptr<sem_t, sem_close>;

semaphore open_semaphore(const char* name) {
    sem_t* opened = sem_open(name, O_CREAT, 0644, 0);
    return semaphore{opened == SEM_FAILED ? nullptr : opened};
}

bool fail(const char* message) {
    std::puts(message);
    return false;
}

bool sync_wait(int expected, int timeout_seconds) {
    if (expected < 2)
        return fail("sync_wait: number of processes should be larger than 1");

    timespec deadline{};
    if (clock_gettime(CLOCK_REALTIME, &deadline) < 0)
        return fail("clock_gettime error");
    deadline.tv_sec += timeout_seconds;

    const semaphore gate = open_semaphore(gate_name);
    const semaphore counter = open_semaphore(counter_name);
    int arrived = 0;
    if (!gate || !counter)
        return fail("sync_wait: sem_open failed");
    if (sem_post(counter.get()) < 0)
        return fail("sync_wait: sem_post failed");
    if (sem_getvalue(counter.get(), &arrived) < 0)
        return fail("sync_wait: sem_getvalue failed");
    std::printf("%d processes have arrived, waiting for the left %d\n", arrived, expected - arrived);
    std::fflush(stdout);

    if (arrived >= expected) {
        for (int waiting = expected - 1; waiting > 0; --waiting)
            sem_post(gate.get());
    } else if (retry_on_eintr([&] { return sem_timedwait(gate.get(), &deadline); }) < 0) {
        return fail(errno == ETIMEDOUT ? "sync_wait: sem_timewait time out" : "sync_wait: sem_timewait error");
    }
    return true;
}

// The decimal digits at the front; without any, 0.
int leading_number(std::string_view text) {
    return take_number<int>(text).value_or(0);
}

int run(int argc, char** argv) {
    // Wrong arguments are only shown: the caller dials without waiting.
    if (argc != 3) {
        std::puts("Usage: shellsync <process num> <wait_timeout>");
        return 0;
    }

    const bool met = sync_wait(leading_number(argv[1]), leading_number(argv[2]));
    sem_unlink(gate_name);
    sem_unlink(counter_name);
    std::puts(met ? "Processes sync succeed." : "Processes sync failed.");
    return met ? 0 : 1;
}

} // namespace
} // namespace vx::shellsync

int main(int argc, char** argv) {
    return vx::shellsync::run(argc, argv);
}
