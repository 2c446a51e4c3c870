#include "storage/mtd/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace vx::mtd {

void reporter::status(const char* format, ...) const {
    if (quietness_ > 1)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void reporter::begin_marks() const {
    if (quietness_ == 0)
        std::fputs(" [ ]", stderr);
}

void reporter::mark(char letter) const {
    if (quietness_ == 0)
        std::fprintf(stderr, "\b\b\b[%c]", letter);
}

void reporter::end_marks() const {
    if (quietness_ == 0)
        std::fputs("\b\b\b\b    ", stderr);
    status("\n");
}

void fatal(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::exit(EXIT_FAILURE);
}

} // namespace vx::mtd
