// What mtd tells its user, all of it on standard error.
#pragma once

namespace vx::mtd {

class reporter {
public:
    // Once for no progress marks, twice for no status either.
    void be_quieter() { ++quietness_; }

    [[gnu::format(printf, 2, 3)]] void status(const char* format, ...) const;

    // A mark such as "[e]" takes the place of the one before.
    void begin_marks() const;
    void mark(char letter) const;
    void end_marks() const;

private:
    unsigned quietness_ = 0;
};

// Ends the program with status 1.
[[noreturn, gnu::format(printf, 1, 2)]] void fatal(const char* format, ...);

} // namespace vx::mtd
