#!/usr/bin/env python3
"""An NTLM authenticator for squid's stateful helper protocol, for the proxy tests.

    ntlm_auth_helper.py USER PASSWORD [DOMAIN]

squid hands over the client's messages ("YR <negotiate>", "KK <authenticate>"); the helper
answers with a challenge ("TT <challenge>") and then with "OK user=<domain\\user>" when the
client's NTLMv2 response proves it knows PASSWORD for USER, or "ERR" otherwise.

The challenge is a well-formed type-2 message: the target name and the target information
(the domain, the computer name and a time stamp) lie inside the message, as a Windows server
sends them.
"""
import base64
import hashlib
import hmac
import os
import struct
import sys
import time

NEGOTIATE_UNICODE = 0x00000001
NEGOTIATE_OEM = 0x00000002
REQUEST_TARGET = 0x00000004
NEGOTIATE_NTLM = 0x00000200
NEGOTIATE_ALWAYS_SIGN = 0x00008000
TARGET_TYPE_DOMAIN = 0x00010000
NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000
NEGOTIATE_TARGET_INFO = 0x00800000


def md4(data: bytes) -> bytes:
    """MD4 (RFC 1320); OpenSSL 3 keeps it in its legacy provider, which hashlib may not load."""
    def f(x, y, z): return (x & y) | (~x & z)
    def g(x, y, z): return (x & y) | (x & z) | (y & z)
    def h(x, y, z): return x ^ y ^ z
    def rol(v, s): v &= 0xffffffff; return ((v << s) | (v >> (32 - s))) & 0xffffffff

    length = len(data) * 8
    data += b"\x80" + b"\x00" * ((55 - len(data)) % 64) + struct.pack("<Q", length)
    a, b, c, d = 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476
    for off in range(0, len(data), 64):
        x = struct.unpack("<16I", data[off:off + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in range(16):
            k, s = i, (3, 7, 11, 19)[i % 4]
            if i % 4 == 0: a = rol(a + f(b, c, d) + x[k], s)
            elif i % 4 == 1: d = rol(d + f(a, b, c) + x[k], s)
            elif i % 4 == 2: c = rol(c + f(d, a, b) + x[k], s)
            else: b = rol(b + f(c, d, a) + x[k], s)
        for i in range(16):
            k, s = (i % 4) * 4 + i // 4, (3, 5, 9, 13)[i % 4]
            if i % 4 == 0: a = rol(a + g(b, c, d) + x[k] + 0x5a827999, s)
            elif i % 4 == 1: d = rol(d + g(a, b, c) + x[k] + 0x5a827999, s)
            elif i % 4 == 2: c = rol(c + g(d, a, b) + x[k] + 0x5a827999, s)
            else: b = rol(b + g(c, d, a) + x[k] + 0x5a827999, s)
        order = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)
        for i in range(16):
            k, s = order[i], (3, 9, 11, 15)[i % 4]
            if i % 4 == 0: a = rol(a + h(b, c, d) + x[k] + 0x6ed9eba1, s)
            elif i % 4 == 1: d = rol(d + h(a, b, c) + x[k] + 0x6ed9eba1, s)
            elif i % 4 == 2: c = rol(c + h(d, a, b) + x[k] + 0x6ed9eba1, s)
            else: b = rol(b + h(c, d, a) + x[k] + 0x6ed9eba1, s)
        a, b, c, d = (a + aa) & 0xffffffff, (b + bb) & 0xffffffff, (c + cc) & 0xffffffff, (d + dd) & 0xffffffff
    return struct.pack("<4I", a, b, c, d)


def av_pair(av_id: int, value: bytes) -> bytes:
    return struct.pack("<HH", av_id, len(value)) + value


def challenge_message(domain: str, server_challenge: bytes) -> bytes:
    target = domain.encode("utf-16-le")
    stamp = int((time.time() + 11644473600) * 10000000)
    info = (av_pair(2, target) + av_pair(1, "PROXYHOST".encode("utf-16-le"))
            + av_pair(7, struct.pack("<Q", stamp)) + av_pair(0, b""))
    flags = (NEGOTIATE_UNICODE | REQUEST_TARGET | NEGOTIATE_NTLM | NEGOTIATE_ALWAYS_SIGN
             | TARGET_TYPE_DOMAIN | NEGOTIATE_EXTENDED_SESSIONSECURITY | NEGOTIATE_TARGET_INFO)
    header = 48
    return (b"NTLMSSP\x00" + struct.pack("<I", 2)
            + struct.pack("<HHI", len(target), len(target), header)
            + struct.pack("<I", flags) + server_challenge + b"\x00" * 8
            + struct.pack("<HHI", len(info), len(info), header + len(target))
            + target + info)


def field(message: bytes, offset: int) -> bytes:
    length, _, where = struct.unpack_from("<HHI", message, offset)
    if where + length > len(message):
        raise ValueError("field outside the message")
    return message[where:where + length]


def check_authenticate(message: bytes, server_challenge: bytes, user: str, password: str):
    """The name the client gave when its NTLMv2 response is right for USER and PASSWORD, else None."""
    if len(message) < 64 or message[:8] != b"NTLMSSP\x00" or struct.unpack_from("<I", message, 8)[0] != 3:
        return None
    flags = struct.unpack_from("<I", message, 60)[0]
    encoding = "utf-16-le" if flags & NEGOTIATE_UNICODE else "latin-1"
    nt_response = field(message, 20)
    given_domain = field(message, 28).decode(encoding, "replace")
    given_user = field(message, 36).decode(encoding, "replace")
    if len(nt_response) <= 24 or given_user.upper() != user.upper():
        return None  # NTLMv1 and other users are refused
    nt_hash = md4(password.encode("utf-16-le"))
    v2_key = hmac.new(nt_hash, (given_user.upper() + given_domain).encode("utf-16-le"), hashlib.md5).digest()
    proof = hmac.new(v2_key, server_challenge + nt_response[16:], hashlib.md5).digest()
    if not hmac.compare_digest(proof, nt_response[:16]):
        return None
    return given_domain + "\\" + given_user if given_domain else given_user


def main() -> int:
    if len(sys.argv) < 3:
        sys.stderr.write("usage: ntlm_auth_helper.py USER PASSWORD [DOMAIN]\n")
        return 2
    user, password = sys.argv[1], sys.argv[2]
    domain = sys.argv[3] if len(sys.argv) > 3 else "TESTDOMAIN"
    server_challenge = b""
    for line in sys.stdin:
        words = line.split()
        reply = "BH unknown request"
        try:
            if words and words[0] == "YR":
                server_challenge = os.urandom(8)
                reply = "TT " + base64.b64encode(challenge_message(domain, server_challenge)).decode()
            elif len(words) > 1 and words[0] == "KK" and server_challenge:
                name = check_authenticate(base64.b64decode(words[1]), server_challenge, user, password)
                server_challenge = b""
                reply = "OK user=" + name if name else "ERR message=wrong user or password"
        except (ValueError, struct.error) as e:
            reply = "BH " + str(e)
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
