// What the jail scenarios run inside their jails and under the tracer.
//
//     jail-probe family     calls getppid, then forks a child and starts a thread, each of which makes a call of its
//                           own
//     jail-probe hog MIB    touches that much memory
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
    pthread_join(thread, nullptr);
    int status = 0;
    waitpid(child, &status, 0);
    puts("family done");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int hog(long mebibytes) {
    std::vector<std::vector<char>> blocks;
    for (long i = 0; i < mebibytes; ++i)
        blocks.emplace_back(1 << 20, '\1');
    printf("touched %ld MiB\n", mebibytes);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "family") == 0)
        return family();
    if (argc == 3 && strcmp(argv[1], "hog") == 0)
        return hog(atol(argv[2]));
    fputs("usage: jail-probe family|hog MIB\n", stderr);
    return 2;
}
