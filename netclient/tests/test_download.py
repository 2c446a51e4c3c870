"""The download tool and the libraries under it, against nginx, tinyproxy, curl and OpenSSL."""

import hashlib
import os
import re
from urllib.request import parse_http_list, parse_keqv_list

import pytest
from web import CannedServer, chosen_suite, start_servers

TRUSTING = "--ca-certificate=/srv/ca.pem"


@pytest.fixture
def wget(sandbox):
    def call(arguments, status=0, **options):
        result = sandbox.run(f"cd /tmp/out && zavuvoz-izori {arguments}", check=False, **options)
        assert result.returncode == status, result.stderr
        return result

    call.proxy = start_servers(sandbox)
    return call


def access_log(sandbox):
    """The requests that nginx has seen, once it has logged one more."""
    sandbox.run("curl -s localhost/last")
    return sandbox.wait_for("cat /tmp/access.log", "/last").stdout


def reply(status, *headers, body=b""):
    return "\r\n".join([f"HTTP/1.1 {status} Text", *headers, "", ""]).encode() + body


def test_a_large_file_by_length_in_chunks_under_tls_and_resumed(wget, sandbox):
    # nginx serves /chunked/ through its include filter, which holds a "<" back as the start of a directive and drops it
    # at the end of the body (a random file ends so once in 256 runs), and acts on "<!--#": the file has no "<".
    sandbox.run("head -c 50000000 /dev/urandom | tr '<' '>' >/srv/large")
    for url in "http://[::1]/large", "http://localhost/chunked/large", "https://localhost/large":
        assert "Download completed (50000000 bytes)" in wget(f"{TRUSTING} {url}").stderr
        sandbox.run("cmp /srv/large /tmp/out/large && rm /tmp/out/large")

    sandbox.run("head -c 12345678 /srv/large >/tmp/out/copy")
    wget("-c -O copy http://localhost/large")
    sandbox.run("cmp /srv/large /tmp/out/copy")
    assert "already fully retrieved" in wget("-c -O copy http://localhost/large").stderr


def test_where_the_output_goes(wget, sandbox):
    assert wget("-q -O - http://localhost/small http://localhost/small").stdout == "hello\nhello\n"
    wget("--spider http://localhost/small")
    wget("'http://localhost/go?to=small' -P /tmp/out")
    assert sandbox.run("ls /tmp/out; cat /tmp/out/go").stdout == "go\nhello\n"
    assert "Cannot open output file: File exists" in wget("'http://localhost/go?to=small'", 3).stderr
    assert "No space left" in wget("-O /dev/full http://localhost/small", 3).stderr


def test_failures_and_their_statuses(wget, sandbox):
    def canned(*reply_parts, **body):
        return CannedServer(sandbox, reply(*reply_parts, **body)).url

    for arguments, status, message in [
        ("http://localhost/absent http://localhost/small", 8, "HTTP error 404"),
        ("http://localhost:9/ http://localhost/small", 4, "Failed to send request: connect failed"),
        ("-4 http://[::1]/small", 4, "Failed to send request"),
        ("http://localhost/loop", 8, "Redirected to /loop on localhost\n" * 10 + "HTTP error 301"),
        ("'http://localhost/go?to=http://localhost:9/x'", 8, "Failed to redirect to /x on localhost"),
        ("'http://localhost/go?to=ftp://localhost/x'", 8, "Failed to redirect to ftp://localhost/x on localhost"),
        (f"-T 1 {CannedServer(sandbox).url}", 4, "Connection error: Connection timed out"),
        (canned(200, "Content-Length: 9", body=b"cut"), 4, "Connection reset prematurely"),
        (canned(200, "Transfer-Encoding: chunked", body=b"3\r\ncut\r\n"), 4, "Connection reset prematurely"),
        (canned(206), 8, "Partial content received"),
        ("-c " + canned(206, "Content-Range: bytes 5-9/10"), 8, "Content-Range header is invalid"),
        ("--header='Content-Type: a/b' http://localhost/small", 4, "Failed to send request: Invalid argument"),
        ("--header='1: b' http://localhost/small", 1, "Usage: "),
        ("--ciphers=NONSENSE https://localhost/small", 1, "No recognized ciphers"),
        ("--post-file=/absent http://localhost/small", 1, "Cannot read '/absent'"),
        ("ftp://localhost/", 1, "Failed to allocate zavuvoz context"),
    ]:
        assert message in wget(f"-O - {arguments}", status).stderr


def test_over_tls_only_a_close_notify_ends_a_body_without_length(wget, sandbox):
    for ending, framing, body, status, message in [
        ("notify", [], b"all", 0, "Download completed (3 bytes)"),
        ("cut", [], b"all", 4, "Connection error: Connection failed"),
        ("cut", ["Content-Length: 3"], b"all", 0, "Download completed (3 bytes)"),
        ("cut", ["Transfer-Encoding: chunked"], b"3\r\nall\r\n0\r\n\r\n", 0, "Download completed (3 bytes)"),
    ]:
        server = CannedServer(sandbox, reply(200, *framing, body=body), tls=ending)
        result = wget(f"-O - {TRUSTING} {server.url}/", status)
        assert message in result.stderr and result.stdout == "all", (ending, framing)


def test_a_server_that_ignores_the_range_replaces_the_file(wget, sandbox):
    for replies, ranged in [([reply(204), reply(200, body=b"new")], [True, False]), ([reply(200, body=b"new")], [True])]:
        sandbox.write("/tmp/out/file", "a long old tail")
        server = CannedServer(sandbox, *replies)
        wget(f"-c {server.url}/file")
        assert [b"Range: bytes=15-" in request for request in server.requests] == ranged
        assert sandbox.run("cat /tmp/out/file").stdout == "new"


def test_secrets_go_only_to_the_server_that_was_named(wget, sandbox):
    result = wget("-O - 'http://me:pass@localhost/go?to=/private/small'")
    assert result.stdout == "hello\n" and "pass" not in result.stderr
    wget("-O - --user me --password wrong http://localhost/private/small", 8)

    wget("--user=me --password=pass --header='Cookie: c' 'http://localhost/go?to=//localhost:81/private/x'", 8)
    assert re.findall("GET /private/x .*", access_log(sandbox)) == ["GET /private/x HTTP/1.1 - - - -"]

    waiting = sandbox.start(f"exec zavuvoz-izori --user me --password=pass {CannedServer(sandbox).url}")
    waiting.wait_for_output("Connecting to 127.0.0.1")
    sandbox.run(r"ps w | grep 'izori --user \*\* --password=\*\*\*\* '")


def test_a_redirect_from_https_never_leads_to_plain_http(wget, sandbox):
    proxies = {"https_proxy": "http://gate:word@127.0.0.1:3128"}
    for env in {}, proxies:
        result = wget(f"-O - {TRUSTING} 'https://localhost/go?to=http://localhost/small'", 8, env=env)
        assert "Refused to follow a redirect from https to plain http: http://localhost/small\n" in result.stderr
        assert result.stdout == ""
    assert "GET /small " not in access_log(sandbox).split("GET /go", 1)[1]

    for url in "http://localhost/go?to=https://localhost/small", "https://localhost/go?to=https://127.0.0.1/small":
        assert wget(f"-O - {TRUSTING} '{url}'").stdout == "hello\n"


def test_digest_login(wget, sandbox):
    def md5(*parts):
        return hashlib.md5(":".join(parts).encode()).hexdigest()

    def judge(request, uri):
        sent = parse_keqv_list(parse_http_list(re.search("Authorization: Digest (.*)\r", request.decode())[1]))
        expected = md5(md5("me", 'a "b", c', "pass"), "n", sent["nc"], sent["cnonce"], "auth", md5("GET", uri))
        return reply(200 if (sent["response"], sent["opaque"], sent["uri"]) == (expected, "o", uri) else 401)

    # Through a plain proxy, the request line names the whole URL, and so does the digest. This proxy passes on only
    # one of several headers of a name.
    offers = ["WWW-Authenticate: Basic", r'WWW-Authenticate: Digest realm="a \"b\", c",qop="auth", nonce=n, opaque="o"']
    for password, proxy, status in ("pass", None, 0), ("wrong", None, 8), ("pass", "http://gate:word@127.0.0.1:3128", 0):
        uri = []
        server = CannedServer(sandbox, reply(401, *offers[bool(proxy):]), lambda request: judge(request, *uri))
        uri.append(f"{server.url}/x?y" if proxy else "/x?y")
        wget(f"-O - --user me --password {password} '{server.url}/x?y'", status, env={"http_proxy": proxy or ""})


@pytest.mark.parametrize("way", ["plain", "tunnel"])
def test_a_post_arrives_intact_also_after_a_redirect(wget, sandbox, way):
    data = os.urandom(300_000)
    sandbox.path("/tmp/data").write_bytes(data)
    server = CannedServer(sandbox, reply(307, "Location: /again"), reply(204), tls=way == "tunnel" and "notify")
    env = {"https_proxy": "http://gate:word@127.0.0.1:3128"}
    wget(f"-O - {TRUSTING} --post-file /tmp/data --header 'content-type: a/b' {server.url}", env=env)
    for request in server.requests[0], server.requests[1]:
        head, rest = request.split(b"\r\n\r\n", 1)
        body, sizes = b"", []
        while rest:
            size, rest = rest.split(b"\r\n", 1)
            sizes.append(int(size, 16))
            body, rest = body + rest[: sizes[-1]], rest[sizes[-1] + 2 :]
        assert head.startswith(b"POST ") and b"Content-Type: a/b" in head and body == data
        # The file is read as it is sent, a block at a time.
        assert set(sizes[:-2]) == {1024} and sizes[-1] == 0


def test_all_methods_on_one_connection(wget, sandbox):
    lines = sandbox.run("http-requests http://localhost/dav/file PUT HEAD GET DELETE").stdout.splitlines()
    port = lines[0].split()[1]
    assert lines == [f"201 {port} ", f"200 {port} ", f"200 {port} payload", f"204 {port} "]


def test_through_a_proxy(wget, sandbox):
    proxies = {f"{scheme}_proxy": "http://gate:word@127.0.0.1:3128" for scheme in ("http", "https")}
    assert wget("-O - 'http://localhost/go?to=small'", env=proxies).stdout == "hello\n"
    wget.proxy.wait_for_output("GET http://localhost/small")
    assert wget(f"-O - {TRUSTING} https://localhost/small", env=proxies).stdout == "hello\n"
    wget.proxy.wait_for_output("CONNECT localhost:443")

    wget(f"-O - {TRUSTING} https://localhost:444/secret", 5, env=proxies)
    assert "/secret" not in access_log(sandbox)
    wget(f"-O - {TRUSTING} https://localhost/small", 4, env={"https_proxy": "http://127.0.0.1:3128"})
    wget("-O - --no-proxy http://localhost/small", env={"http_proxy": "http://127.0.0.1:9"})


def test_certificates(wget, sandbox):
    sandbox.run("rm -f /etc/ssl/certs/*.crt; cp /srv/ca.pem /etc/ssl/certs/ours.crt")
    # The client's own order holds, as the server has no preference: ChaCha20 comes first.
    for server, suite in [
        ("localhost", "TLS_CHACHA20_POLY1305_SHA256"),
        ("localhost:1012", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"),
        ("127.0.0.1", "TLS_CHACHA20_POLY1305_SHA256"),
    ]:
        assert chosen_suite(wget(f"-v -O - https://{server}/small").stderr) == suite
    wget("-O - 'http://localhost/go?to=https://localhost/small'")

    invalid, mismatch = "Invalid SSL certificate", "Server hostname does not match SSL certificate"
    for port, problem in (444, mismatch), (445, invalid), (446, invalid):
        assert f"Connection error: {problem}\n" in wget(f"https://localhost:{port}/secret", 5).stderr
        result = wget(f"-O - --no-check-certificate https://localhost:{port}/small")
        assert result.stdout == "hello\n" and f"{problem} (ignored)\n" in result.stderr

    seen = access_log(sandbox)
    assert "/secret" not in seen
    assert all(hello in seen for hello in ("TLSv1.3 localhost", "TLSv1.2 localhost", "TLSv1.3 -"))


@pytest.mark.parametrize("transport", ["fd", "stream"])
def test_a_server_on_the_library(wget, sandbox, transport):
    sandbox.run("cd /srv; openssl x509 -in good.pem -outform der -out crt; openssl pkey -in key.pem -outform der -out key")
    sandbox.start(f"socat TCP-LISTEN:8443,fork,reuseaddr,sndbuf=4096 'EXEC:tls-server {transport} /srv/crt /srv/key,nofork'")
    sandbox.wait_for("curl -sS --cacert /srv/ca.pem https://localhost:8443/ | tr -cd . | wc -c", "3000000")

    connect = "openssl s_client -connect localhost:8443 -cipher DEFAULT@SECLEVEL=0"
    assert "ECDHE-ECDSA-CHACHA20-POLY1305" in sandbox.run(f"{connect} -tls1_2").stdout
    assert "alert protocol version" in sandbox.run(f"{connect} -tls1_1", check=False).stderr
