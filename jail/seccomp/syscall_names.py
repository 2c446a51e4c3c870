#!/usr/bin/env python3
"""Writes the table of ARM (EABI) system calls from the kernel's header, so that it follows the kernel it is built for.

Usage: syscall_names.py unistd-eabi.h unistd.h output.inc
"""
import re
import sys


def main(eabi_header, arm_header, output):
    regular = re.compile(r"#define __NR_(\w+)\s+\(__NR_SYSCALL_BASE\s*\+\s*(\d+)\)")
    private = re.compile(r"#define __ARM_NR_(\w+)\s+\(__ARM_NR_BASE\s*\+\s*(\d+)\)")
    calls = {}
    with open(eabi_header) as header:
        for match in regular.finditer(header.read()):
            calls[match.group(1)] = int(match.group(2))
    extra = {}
    with open(arm_header) as header:
        for match in private.finditer(header.read()):
            extra[match.group(1)] = 0x0F0000 + int(match.group(2))
    if not calls or len(extra) != 6:
        sys.exit(f"{eabi_header}: no system calls found")
    lines = ["// Generated from the kernel's headers by syscall_names.py.", "inline constexpr syscall_entry syscall_entries[] = {"]
    for name, number in sorted({**calls, **extra}.items(), key=lambda item: item[1]):
        lines.append(f'    {{"{name}", {number:#x}}},')
    lines.append("};")
    lines.append(f"inline constexpr uint32_t syscall_limit = {max(calls.values()) + 1};")
    with open(output, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
