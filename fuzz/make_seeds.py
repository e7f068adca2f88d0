#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small sample logs of every record mix (from
VTLogGenerator, when its path is given) and small hand-made inputs for the cases that a generator
never makes (damaged lengths, foreign zlib streams, odd packet texts, look-alike numbers).

    make_seeds.py OUTDIR [VTLogGenerator]

Writes OUTDIR/<target>/ for each target; the same run always writes the same files.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

PACKET, COMPRESSED, FIXED, FIXED_ALT = 0x7F000004, 0x7F000005, 0x7F000000, 0x7F000001


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def packet(payload):
    if isinstance(payload, str):
        payload = payload.encode("utf-8", "surrogatepass")
    return u32(PACKET) + u32(len(payload)) + payload


def compressed(payload, raw=None):
    if isinstance(payload, str):
        payload = payload.encode("utf-8")
    body = raw if raw is not None else zlib.compress(payload)
    return u32(COMPRESSED) + u32(len(body)) + body


def field(text, width):
    data = text.encode("utf-8") if isinstance(text, str) else text
    return (data + b"\0" * width)[:width]


def fixed(msg_type=1, time=43200000, date=738000, text=b"hello", details=b"", pid=42,
          thread="main", computer="PC", app="App", category="Cat", color=255, font=0,
          type_name="TType", fmt=FIXED, l1=None, l2=None, tail=b"\0"):
    header = (u32(msg_type) + u32(time) + u32(date) + u32(0) +
              u32(len(text) if l1 is None else l1) + u32(len(details) if l2 is None else l2) +
              u32(pid) + field(thread, 26) + field(computer, 16) + field(app, 41) +
              field(category, 41) + u32(color) + u32(font) + field(type_name, 41))
    assert len(header) == 201
    return u32(fmt) + header + text + details + tail


def transport(text):
    return "<BOM>" + text + "<EOM>"


GOOD = transport("MsgType=1|MsgContent=7|MsgText=Hello|TimeStamp=738000.45000000|ProcessID=1|"
                 "ThreadName=main|AppName=App|ComputerName=PC")

RECORD_SEEDS = {
    "empty": b"",
    "one-packet": packet(GOOD),
    "zero-length": packet(GOOD) + u32(PACKET) + u32(0),
    "negative-length": u32(PACKET) + u32(0xFFFFFFFF) + b"abc",
    "huge-length": u32(PACKET) + u32(0x7FFFFFFF),
    "length-beyond-end": u32(PACKET) + u32(1000) + b"<BOM>MsgType=1",
    "length-cut-short": packet(GOOD) + u32(PACKET) + b"\x05\x00",
    "tail-of-three": packet(GOOD) + b"\x04\x00\x00",
    "unsupported-then-packet": u32(0x12345678) + u32(0x7F000002) + u32(0) + packet(GOOD),
    "bad-number": packet(transport("MsgType=abc")),
    "range-error": packet(transport("MsgType=2147483648")),
    "pid-negative": packet(transport("ProcessID=-1")),
    "timestamp-case": packet(transport("timestamp=1.2")),
    "zero-byte": packet(b"<BOM>MsgType=1|\0|MsgContent=4<EOM>"),
    "bad-utf8": packet(b"<BOM>MsgText=\xc3\x28\xff\xed\xa0\x80|MsgType=2<EOM>"),
    "quoted": packet(transport('"MsgText=a ""b"" | c"|MsgType=1|"Details=x\ty"')),
    "type-40": packet(transport("MsgType=40|MsgText=gone")) + packet(GOOD),
    "colors": packet(transport("CategoryColor=-1|CategoryFontColor=$FF000000|MsgType=$1E")),
    "fixed": fixed(),
    "fixed-alt": fixed(fmt=FIXED_ALT, text=b"ab\0cd", details=b"xyz"),
    "fixed-empty-texts": fixed(text=b"", details=b"") + fixed(date=766499, time=86400000),
    "fixed-full-fields": fixed(thread="T" * 26, computer=b"PC\0junk", app="\u00e9" * 20),
    "fixed-bad-date": fixed(date=730000),
    "fixed-bad-time": fixed(time=0xFFFFFFFF),
    "fixed-negative-length": fixed(l1=0xFFFFFFFF),
    "fixed-cut-text": fixed(text=b"abcdef", tail=b"")[:-3],
    "fixed-huge-lengths": fixed(l1=0x7FFFFFF0, l2=0x7FFFFFF0),
    "fixed-header-short": fixed()[:200],
    "compressed": compressed(GOOD),
    "compressed-trailing": compressed(None, raw=zlib.compress(GOOD.encode()) + b"junk"),
    "compressed-empty": compressed(""),
    "compressed-raw-deflate": compressed(None, raw=zlib.compress(GOOD.encode())[2:-4]),
    "compressed-bad-adler": compressed(None, raw=zlib.compress(GOOD.encode())[:-1] + b"\0"),
    "compressed-cut": compressed(None, raw=zlib.compress(GOOD.encode())[:-8]),
    "compressed-dict": compressed(None, raw=b"\x78\xbb\x00\x00\x00\x01\x4b\x04\x00"),
    "compressed-gzip": compressed(None, raw=b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"
                                         b"\x4b\x04\x00\x43\xbe\xb7\xe8\x01\x00\x00\x00"),
    "compressed-big": compressed(transport("MsgText=" + "a" * 60000)),
    "compressed-zero-length": u32(COMPRESSED) + u32(0),
    "compressed-huge-length": u32(COMPRESSED) + u32(0x7FFFFFF8),
}

PACKET_TEXTS = [
    "", "<BOM>", "<BOM><EOM>", "<BOM>MsgType=1<EOM>", "<BOM>MsgType=1<eom>", "<bom>MsgType=1",
    "MsgType=1<EOM>", "MsgType=5", "MsgType=5|MsgContent=7", "MsgContent=7|MsgType=5",
    "MsgType=$1E", "MsgType=0x1E", "MsgType=x1E", "MsgType=+30", "MsgType=030", "MsgType=abc",
    "MsgType=2147483648", "MsgType=1.5", "MsgType=2.5", "MsgType=True", "MsgType=false",
    "MsgType=1e3", "MsgType= 7", "CategoryColor=-1", "CategoryColor=$FFFFFFFF",
    "CategoryFontColor=$FF000000", "ProcessID=4294967295", "ProcessID=4294967296",
    "ProcessID=-1", "ProcessID=-0.0", "TimeStamp=738000.45000000", "TimeStamp=738000",
    "TimeStamp=1.x", "TimeStamp=1.2.3", "TimeStamp=-5.-7", "timestamp=1.2",
    "TimeStamp=1.123456789012345678901234", "msgtext=abc", "MsgText=a=b", "MsgText", "=x",
    "Foo=1", "AsString=x", "MsgType=1 | MsgContent=4", "MsgText=a b", "a||b", "a|", "a| ", "|a",
    "x y", 'a"b', '"MsgText=a ""quoted"" | text"|MsgType=2', '"MsgText=unclosed',
    '"MsgText=ab', '"ab', '""', '"MsgText=x"tail', "MsgType=1|\0|MsgContent=4",
    "MsgText=\u00e9\u00a0\U0001F600|ThreadName=\u0301x", "MsgText=a|\u0301ThreadName=b",
    "MsgText=a \udc00b", "<BOM>MsgText=\U0001F600<EOM>", "MsgType=1|",
    "MsgType=1|MsgContent=7|MsgText=|TimeStamp=0.0|ProcessID=0|ThreadName=|AppName=|"
    "ComputerName=",
]

UTF8_SEEDS = [
    b"", b"plain ascii text", "caf\u00e9 \u20ac \U0001F600".encode(), b"\xc3\x28", b"\xe2\x82",
    b"\xf0\x9f\x98", b"\xed\xa0\x80", b"\xc0\xaf", b"\xe0\x80\xaf", b"\xf4\x90\x80\x80",
    b"\xff\xfe", b"a\0b", "\ud83d\ude00".encode("utf-16-le", "surrogatepass"),
    "\ud800x\udc00".encode("utf-16-le", "surrogatepass"),
]

INTEGER_SEEDS = [
    "20", "+20", "020", "$14", "x14", "0x14", "0X14", "  1", "-20", "20MB", "20.5", "1e3", "20 ",
    "- 1", "0", "-0", "$0", "2147483647", "2147483648", "-2147483648", "-2147483649",
    "$FFFFFFFF", "$80000000", "-$80000000", "$0000000FFFFFFFF", "$100000000",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "0x8000000000000000", "-0x8000000000000000", "$FFFFFFFFFFFFFFFF", "00000000000000000000001",
    "0x", "$", "+", "", " ", "+-1", "0x0x1",
]


def write_all(folder, named):
    os.makedirs(folder, exist_ok=True)
    for name, data in named:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def generated_logs(generator):
    """Small logs of every mix and message size, a few KiB each."""
    logs = []
    with tempfile.TemporaryDirectory() as tmp:
        for mix in ("packet", "fixed", "compressed", "all"):
            for size in ("tiny", "small", "mixed"):
                for seed, total in ((1, 1024), (2, 4096)):
                    path = os.path.join(tmp, "log.vtl")
                    subprocess.run([generator, "--seed", str(seed), "--size-bytes", str(total),
                                    "--mix", mix, "--message-size", size, path],
                                   check=True, stdout=subprocess.DEVNULL)
                    with open(path, "rb") as f:
                        logs.append((f"gen-{mix}-{size}-{seed}", f.read()))
    return logs


def packet_payloads(log):
    """The payload texts of the packet records at the start of `log`."""
    texts, at = [], 0
    while at + 8 <= len(log):
        fmt, length = struct.unpack_from("<Ii", log, at)
        if fmt != PACKET or length <= 0 or at + 8 + length > len(log):
            break
        texts.append(log[at + 8:at + 8 + length])
        at += 8 + length
    return texts


def packet_text_bytes(text):
    """The packet-text fuzzer's input for `text`: ASCII as it is, any other UTF-16 unit escaped
    as 0xF0 and the unit's two bytes."""
    out = bytearray()
    for unit in struct.unpack(f"<{len(text.encode('utf-16-le', 'surrogatepass')) // 2}H",
                              text.encode("utf-16-le", "surrogatepass")):
        if unit < 0x80:
            out.append(unit)
        else:
            out += bytes([0xF0, unit & 0xFF, unit >> 8])
    return bytes(out)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    generator = sys.argv[2] if len(sys.argv) == 3 else None

    logs = generated_logs(generator) if generator else []
    write_all(os.path.join(out, "record_reader_fuzzer"), list(RECORD_SEEDS.items()) + logs)

    texts = [(f"text-{i:03}", packet_text_bytes(t)) for i, t in enumerate(PACKET_TEXTS)]
    for name, log in logs:
        if "-packet-small-" in name or "-packet-mixed-" in name:
            for i, payload in enumerate(packet_payloads(log)[:4]):
                texts.append((f"{name}-{i}", packet_text_bytes(payload.decode("utf-8"))))
    write_all(os.path.join(out, "packet_text_fuzzer"), texts)

    write_all(os.path.join(out, "utf_fuzzer"),
              [(f"utf-{i:03}", s) for i, s in enumerate(UTF8_SEEDS)])
    write_all(os.path.join(out, "integer_syntax_fuzzer"),
              [(f"int-{i:03}", s.encode()) for i, s in enumerate(INTEGER_SEEDS)])


if __name__ == "__main__":
    main()
