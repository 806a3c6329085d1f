"""The OSC reference in README.md against the server's source: every address the dispatch table
handles is documented in the same groups and order, every address the server sends is listed,
and nothing is documented that the server does not know."""

import os
import re

import pytest

ROOT = os.environ.get("TAMBERLIN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))

# The groups of the reference, in the order of the dispatch table, and the address prefix of each.
GROUPS = [
    ("Server", ("/server/",)),
    ("Player", ("/player/",)),
    ("Camera view", ("/grabber/",)),
    ("Image", ("/image/",)),
    ("Blob tracker", ("/opencv",)),
]
TYPE_LETTERS = {"i", "f", "s"}


def read(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()


def without_comments(code):
    code = re.sub(r"/\*.*?\*/", "", code, flags=re.S)
    return re.sub(r"//[^\n]*", "", code)


def dispatch_table():
    """The addresses of testApp::commands, in their order."""
    code = without_comments(read("src/testApp.cpp"))
    m = re.search(r"testApp::Command\s+testApp::commands\[\]\s*=\s*\{(.*?)\n\};", code, re.S)
    assert m, "dispatch table not found in src/testApp.cpp"
    return re.findall(r'\{\s*"([^"]+)"\s*,\s*&testApp::\w+\s*\}', m.group(1))


def sent_addresses():
    """Address literals of the server's sources that are not in the dispatch table: what it sends."""
    table = set(dispatch_table())
    found = set()
    for name in sorted(os.listdir(os.path.join(ROOT, "src"))):
        if name.endswith((".cpp", ".h")):
            for lit in re.findall(r'"(/[A-Za-z/]+)"', without_comments(read(os.path.join("src", name)))):
                if not lit.endswith("/") and lit not in table:
                    found.add(lit)
    return found


def section(text, heading):
    """The body of a markdown section, up to the next heading of the same or a higher level."""
    level = len(heading) - len(heading.lstrip("#"))
    m = re.search(r"^%s\s*$" % re.escape(heading), text, re.M)
    assert m, "README.md has no heading %r" % heading
    rest = text[m.end() :]
    end = re.search(r"^#{1,%d} " % level, rest, re.M)
    return rest[: end.start()] if end else rest


def table_rows(body):
    """(address, arguments, description) of each table row whose first cell is an address."""
    rows = []
    for line in body.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 3 and re.fullmatch(r"`/[^`]+`", cells[0]):
            rows.append((cells[0].strip("`"), cells[1], cells[2]))
    return rows


def check_arguments(address, args):
    """Arguments read 'none…' or '0 `i` name, 1 `s` name, …' with positions counted from 0."""
    if args.startswith("none"):
        return
    parts = [p.strip() for p in args.split(",")]
    for n, part in enumerate(parts):
        m = re.match(r"(\d+) `(\w)` \S", part)
        assert m, "%s: argument %r is not 'position `type` name'" % (address, part)
        assert int(m.group(1)) == n, "%s: argument positions must count from 0: %s" % (address, args)
        assert m.group(2) in TYPE_LETTERS, "%s: unknown type letter in %r" % (address, part)


@pytest.fixture(scope="module")
def reference():
    return section(read("README.md"), "## OSC reference")


def test_the_reference_sits_between_the_choices_and_what_it_does_not_do():
    headings = re.findall(r"^## (.+)$", read("README.md"), re.M)
    i = headings.index("OSC reference")
    assert headings[i - 1] == "Choices this server makes"
    assert headings[i + 1] == "What it does not do"


def test_incoming_addresses_match_the_dispatch_table_in_groups_and_order(reference):
    table = dispatch_table()
    assert len(table) == len(set(table)) == 45
    incoming = section(reference, "### Sending to the server")
    documented = []
    for title, prefixes in GROUPS:
        body = None
        for m in re.finditer(r"^#### (.+)$", incoming, re.M):
            if m.group(1).split(" (")[0] == title:
                body = section(incoming, m.group(0))
        assert body is not None, "no group %r in the reference" % title
        rows = table_rows(body)
        assert rows, "group %r lists no address" % title
        for address, args, effect in rows:
            assert address.startswith(prefixes), "%s is documented under %r" % (address, title)
            assert effect, "%s has no effect described" % address
            check_arguments(address, args)
        documented += [r[0] for r in rows]
    assert sorted(set(documented) - set(table)) == [], "documented but not handled"
    assert sorted(set(table) - set(documented)) == [], "handled but not documented"
    assert documented == table, "the reference lists the addresses in another order than the server compares them"


def test_slot_commands_take_the_slot_first(reference):
    for address, args, _ in table_rows(section(reference, "### Sending to the server")):
        if address.startswith(("/player/", "/grabber/", "/image/")):
            assert args.startswith("0 `i` slot"), address


def test_outgoing_addresses_match_what_the_server_sends(reference):
    rows = table_rows(section(reference, "### What the server sends"))
    documented = [r[0] for r in rows]
    sent = sent_addresses()
    assert {"/server/welcome", "/player/done", "/server/opencv"} <= sent  # the scan sees the sources
    assert len(documented) == len(set(documented))
    assert sorted(set(documented) - sent) == [], "documented but never sent"
    assert sorted(sent - set(documented)) == [], "sent but not documented"
    for address, args, when in rows:
        check_arguments(address, args)
        assert "`i`" in args and "`f`" not in args and "`s`" not in args, "%s: the server sends int32 only" % address
        assert when, "%s: no word on when it is sent" % address
