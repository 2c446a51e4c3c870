def test_getrandom(run):
    data = run("getrandom", 600, text=False).stdout
    assert len(data) == 600 and len({data[:88], data[256:344], data[512:]}) == 3

    for command, message in {
        "getrandom": "Usage: getrandom <nb>\n => return <nb> bytes from getrandom()\n",
        "getrandom 0": "Invalid <nb> param (must be > 0)\n",
        "getrandom 1 >/dev/full": "write() failed: No space left on device\n",
        "getrandom 1 >/dev/ptmx": "Not outputting random to a tty\n",
    }.items():
        result = run(command, check=False)
        assert (result.returncode, result.stderr) == (1, message)
