// askfirst PROGRAM [ARGUMENT...]: keeps a console idle until someone presses Enter on it.

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int failure = 255;

// Byte by byte: what is typed after the line end belongs to the program.
bool wait_for_line_end() {
    char typed = 0;
    while (read(STDIN_FILENO, &typed, 1) == 1) {
        if (typed == '\n')
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    std::puts("Please press Enter to activate this console.");
    std::fflush(stdout);
    if (!wait_for_line_end())
        return failure;

    if (argc < 2) {
        std::printf("%s needs to be called with at least 1 parameter\n", argv[0]);
        return failure;
    }
    execvp(argv[1], argv + 1);
    std::printf("Failed to execute %s\n", argv[1]);
    return failure;
}
