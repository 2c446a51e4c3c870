"""zedovo and seccomp-trace as a program that calls them sees them: what they exit with, and what their preload
libraries offer."""

import subprocess

from tests.native.fixtures import NATIVE


def test_a_program_that_cannot_run_ends_the_tracer_with_255(run, tmp_path):
    policy = tmp_path / "policy.json"
    policy.write_text('{"defaultAction": "SCMP_ACT_ALLOW", "syscalls": []}')
    for command in [["zedovo"], ["zedovo", "/no/such/program"], ["seccomp-trace", "-f", policy, "/no/such/program"],
                    ["seccomp-trace", "-f", policy, policy]]:
        assert run(*command, check=False).returncode == 255, command


def test_the_seccomp_library_exports_its_compiler():
    symbols = subprocess.run(["nm", "-D", "--defined-only", NATIVE / "lib/libpreload-seccomp.so"],
                             capture_output=True, text=True, check=True).stdout.split()
    assert {"parseOCIlinuxseccomp", "applyOCIlinuxseccomp", "install_syscall_filter", "debug"} <= set(symbols)
