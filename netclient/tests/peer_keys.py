"""Keys and signatures of OpenSSL's Ed25519 (through Python's cryptography), as files in ruror's format."""

import base64
import os

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat


def _text(comment, record):
    return f"untrusted comment: {comment}\n{base64.b64encode(record).decode()}\n"


class PeerKey:
    def __init__(self):
        self._key = Ed25519PrivateKey.generate()
        self.identifier = os.urandom(8)

    def public_file(self):
        public = self._key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        return _text(f"public key {self.identifier.hex()}", b"Ed" + self.identifier + public)

    def signature_file(self, message):
        return _text(f"signed by key {self.identifier.hex()}", b"Ed" + self.identifier + self._key.sign(message))
