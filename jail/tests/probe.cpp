// What the jail scenarios run inside their jails and under the tracer.
//
//     jail-probe family     calls getppid, then forks a child and starts a thread, each of which makes a call of its
//                           own
//     jail-probe console NAME INPUT UNTIL
//                           attaches to the console of the container NAME, types INPUT and copies what comes back
//                           to standard output until UNTIL has come (status 0) or the console is gone (status 1)
#include "bus/ubus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void* in_thread(void*) {
    sched_yield(); // the thread's own call
    return nullptr;
}

int family() {
    getppid(); // marks where main begins in a trace: nothing before it makes this call
    const pid_t child = fork();
    if (child == 0) {
        utsname name{};
        uname(&name); // the child's own call
        _exit(0);
    }
    pthread_t thread{};
    if (child < 0 || pthread_create(&thread, nullptr, in_thread, nullptr) != 0)
        return 1;
    // Whether the join waits depends on the thread's pace; a futex call of its own makes every run alike.
    static int word = 0;
    syscall(SYS_futex, &word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    pthread_join(thread, nullptr);
    int status = 0;
    waitpid(child, &status, 0);
    puts("family done");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int console(const char* name, std::string_view input, std::string_view until) {
    using namespace std::chrono_literals;
    const auto bus = vx::ubus_connect();
    int ends[2];
    if (!bus || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0)
        return 1;
    vx::blob_buf message;
    vx::blobmsg_add_string(message, "name", name);
    const auto status = vx::ubus_lookup_id(*bus, "container").transform([&](uint32_t id) {
        return vx::ubus_invoke_fd(*bus, id, "console_attach", message.head(), {}, 3000ms, ends[1]);
    });
    close(ends[1]);
    if (status != vx::UBUS_STATUS_OK) {
        fprintf(stderr, "console_attach failed: %d\n", status.value_or(vx::UBUS_STATUS_NOT_FOUND));
        return 1;
    }
    if (write(ends[0], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return 1;
    std::string said;
    pollfd readable{ends[0], POLLIN, 0};
    while (!said.contains(until) && poll(&readable, 1, 60'000) == 1) {
        char buffer[256];
        const ssize_t length = read(ends[0], buffer, sizeof buffer);
        if (length <= 0)
            break;
        said.append(buffer, static_cast<size_t>(length));
    }
    fputs(said.c_str(), stdout);
    return said.contains(until) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "family") == 0)
        return family();
    if (argc == 5 && strcmp(argv[1], "console") == 0)
        return console(argv[2], argv[3], argv[4]);
    fputs("usage: jail-probe family|console NAME INPUT UNTIL\n", stderr);
    return 2;
}
