"""ruror beside OpenSSL."""

import base64
import hashlib
import os

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from peer_keys import PeerKey


@pytest.fixture
def ruror(run, tmp_path):
    def call(line, **options):
        return run("ruror", *line.split(), cwd=tmp_path, **options)

    call("-G -p key.pub -s key.sec")
    return call


def record(path):
    return base64.b64decode(path.read_text().split("\n")[1])


@pytest.mark.parametrize("size", [0, 47, 48, 64, 3_000_000])
def test_signatures_agree_with_the_peers(ruror, tmp_path, size):
    message = os.urandom(size)
    (tmp_path / "message").write_bytes(message)
    ruror("-S -m message -s key.sec")
    secret, public = record(tmp_path / "key.sec"), record(tmp_path / "key.pub")
    assert (secret[:8], secret[24:32], secret[32:40], secret[72:]) == (
        b"EdBK\0\0\0\0", hashlib.sha512(secret[40:]).digest()[:8], public[2:10], public[10:])
    signature = record(tmp_path / "message.sig")[10:]
    assert signature == Ed25519PrivateKey.from_private_bytes(secret[40:72]).sign(message)
    Ed25519PublicKey.from_public_bytes(public[10:]).verify(signature, message)
    assert ruror("-S -m - -s key.sec -x -", input=message).stdout == (tmp_path / "message.sig").read_text()

    theirs = PeerKey()
    (tmp_path / "theirs.pub").write_text(theirs.public_file())
    (tmp_path / "theirs.sig").write_text(theirs.signature_file(message))
    assert ruror("-V -p theirs.pub -m - -x theirs.sig", input=message).stderr == "OK\n"


def test_a_key_is_found_by_its_identifier_and_no_other_fits(ruror, tmp_path):
    (tmp_path / "message").write_text("text")
    ruror("-S -m message -s key.sec")
    ruror("-G -p other.pub -s other.sec")
    identifier = ruror("-F -x message.sig").out
    assert (tmp_path / "key.pub").read_text().startswith(f"untrusted comment: public key {identifier}\n")
    assert (tmp_path / "key.sec").stat().st_mode & 0o777 == 0o600

    (tmp_path / "key.pub").rename(tmp_path / identifier)
    assert ruror("-V -q -m message -P .").stderr == ""
    for line, complaint in [
        ("-V -m message -p other.pub", "verification failed\n"),
        ("-V -m other.pub -x message.sig -P .", "verification failed\n"),
        ("-V -q -m message -p absent", ""),
    ]:
        result = ruror(line, check=False)
        assert (result.returncode, result.stderr) == (1, complaint)


def test_complaints(ruror, tmp_path):
    secret = record(tmp_path / "key.sec")
    (tmp_path / "locked").write_bytes(b"\n" + base64.b64encode(secret[:7] + b"\x2a" + secret[8:]))
    (tmp_path / "short").write_text("no line end")
    (tmp_path / "text").write_text("signed")
    ruror("-S -m text -s key.sec")
    for line, complaint in [
        ("-S -m short -s locked", "Password protected secret keys are not supported"),
        ("-S -m short -s key.pub", "Failed to decode secret key"),
        ("-S -m short -s short", "Premature end of file"),
        ("-S -m absent -s key.sec", "Cannot open message file: No such file"),
        ("-S -m - -s key.sec", "Need signature file when reading message from stdin"),
        ("-S -m short -s key.sec -x /dev/full", "Cannot write file"),
        ("-V -m short -p key.pub", "Cannot open file 'short.sig' for reading"),
        ("-V -m . -x text.sig -p key.pub", "Cannot open message file\n"),
        ("-F -p key.pub -s key.sec", "Need one secret/public key or signature\nUsage: "),
        ("-S -V -m short -s key.sec", "Usage: "),
    ]:
        result = ruror(line, check=False)
        assert result.returncode == 1 and result.stderr.startswith(complaint), line


def test_a_new_key_pair_replaces_no_key_and_comes_whole_or_not_at_all(ruror, tmp_path):
    before = {name: (tmp_path / name).read_bytes() for name in ("key.sec", "key.pub")}
    for line, complaint in [
        ("-G -p new.pub -s key.sec", "Key file 'key.sec' exists already\n"),
        ("-G -p key.pub -s new.sec", "Key file 'key.pub' exists already\n"),
        ("-G -p absent/new.pub -s new.sec", "Cannot open file 'absent/new.pub' for writing\n"),
        ("-G -p new.pub -s absent/new.sec", "Cannot open file 'absent/new.sec' for writing\n"),
    ]:
        result = ruror(line, check=False)
        assert (result.returncode, result.stderr) == (1, complaint), line
        assert sorted(path.name for path in tmp_path.iterdir()) == ["key.pub", "key.sec"], line
    assert {name: (tmp_path / name).read_bytes() for name in before} == before
