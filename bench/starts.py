"""How long a program takes from start to exit on the router, beside an empty C program."""

import time


def beside_an_empty_program(router, command, starts=50, rounds=7):
    """The milliseconds a start of an empty program and of `command` take: the least of several rounds of many starts."""
    router.run("cp $(which empty-program) /usr/bin/")

    def milliseconds(line):
        began = time.monotonic()
        router.run(f"for i in $(seq {starts}); do {line}; done >/dev/null")
        return (time.monotonic() - began) * 1000 / starts

    measured = [(milliseconds("/usr/bin/empty-program"), milliseconds(command)) for _ in range(rounds)]
    empty, program = map(min, zip(*measured))
    return empty, program
