"""Web servers for the download tests, inside a sandbox: nginx, tinyproxy, and one that gives canned answers."""

import re
import socket
import ssl
import threading

from tests.namespace import socket_in

NGINX = """
daemon off; user root; pid /tmp/nginx.pid; error_log stderr; events {}
http {
    log_format seen '$request $ssl_protocol $ssl_server_name $http_cookie $http_authorization';
    access_log /tmp/access.log seen; root /srv; ssl_certificate_key /srv/key.pem;
    server {
        listen 80; listen [::1]:80; listen 81;
        location /chunked/ { alias /srv/; ssi on; ssi_types *; }
        location /private/ { alias /srv/; auth_basic secret; auth_basic_user_file /srv/users; }
        location /dav/ {
            dav_methods PUT; create_full_put_path on; client_body_temp_path /tmp/body;
            if ($request_method = DELETE) { return 204; }
        }
        location /go { absolute_redirect off; return 302 $arg_to; }
        location /loop { return 301 /loop; }
    }
    server { listen 443 ssl; ssl_certificate /srv/good.pem; location /go { return 302 $arg_to; } }
    server { listen 127.0.0.1:1012 ssl; ssl_certificate /srv/good.pem; ssl_protocols TLSv1.2; }
    server { listen 444 ssl; ssl_certificate /srv/stranger.pem; }
    server { listen 445 ssl; ssl_certificate /srv/expired.pem; }
    server { listen 446 ssl; ssl_certificate /srv/self-signed.pem; }
}
"""

CERTIFICATES = """
    cd /srv
    request() { openssl req -x509 -not_before 20200101000000Z "$@"; }
    new() { name=$1; shift; request -key key.pem -out $name.pem -subj /CN=$name "$@"; }
    issue() { new "$@" -CA ca.pem -CAkey ca.key -addext basicConstraints=CA:false; }
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem
    request -newkey ed25519 -noenc -keyout ca.key -out ca.pem -subj /CN=authority
    issue good -addext subjectAltName=DNS:localhost,IP:127.0.0.1
    issue stranger -addext subjectAltName=DNS:stranger
    issue expired -addext subjectAltName=DNS:localhost -not_after 20200102000000Z
    new self-signed -addext subjectAltName=DNS:localhost
"""


def start_servers(sandbox):
    sandbox.listeners = []
    sandbox.run("set -e; mkdir -p /srv /var/lib/nginx /tmp/out; echo hello >/srv/small;" + CERTIFICATES)
    sandbox.write("/etc/hosts", "127.0.0.1 localhost\n")
    sandbox.write("/srv/users", "me:{PLAIN}pass\n")
    sandbox.write("/tmp/nginx.conf", NGINX)
    sandbox.write("/tmp/proxy.conf", "Port 3128\nListen 127.0.0.1\nBasicAuth gate word\n")
    sandbox.start("nginx -e stderr -c /tmp/nginx.conf")
    proxy = sandbox.start("tinyproxy -d -c /tmp/proxy.conf")
    sandbox.wait_for("curl -s localhost/small && curl -s localhost:3128")
    return proxy


def chosen_suite(trace):
    """The cipher suite of the server's answer, from the download tool's `-v`."""
    return re.search(r"^ *cipher_suite \{.*\} (\w+)$", trace, re.MULTILINE)[1]


class CannedServer:
    """Answers one connection with each reply (bytes, or a function of the request), and keeps the requests.

    With `tls` "notify" it speaks TLS and ends each connection with a close_notify; with "cut" it only closes TCP, as
    anyone on the path could.
    """

    def __init__(self, sandbox, *replies, tls=None):
        self._listener = socket_in(sandbox.pid, kind=socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen()
        self.url = f"{'https' if tls else 'http'}://127.0.0.1:{self._listener.getsockname()[1]}"
        self.requests = []
        self._tls = tls and ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if tls:
            self._tls.load_cert_chain(sandbox.path("/srv/good.pem"), sandbox.path("/srv/key.pem"))
        self._notify = tls == "notify"
        sandbox.listeners.append(self._listener)  # without replies it stays open, and silent
        threading.Thread(target=self._serve, args=[replies], daemon=True).start()

    def _serve(self, replies):
        for reply in replies:
            client = self._listener.accept()[0]
            with self._tls.wrap_socket(client, server_side=True) if self._tls else client as client:
                request = b""
                while not request.endswith(b"\r\n0\r\n\r\n" if b"chunked" in request[:500] else b"\r\n\r\n"):
                    request += client.recv(1 << 16) or b"\r\n0\r\n\r\n"
                self.requests.append(request)
                client.sendall(reply(request) if callable(reply) else reply)
                if self._notify:
                    try:
                        client.unwrap()
                    except (OSError, ValueError):
                        pass  # the client has gone first
