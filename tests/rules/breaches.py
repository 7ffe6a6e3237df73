"""What every check shares: the breaches it finds, the one format of planted breaches, and the
run that ends in the exit status."""

import argparse
import importlib

CHECKS = ("tree", "objects", "threadexit", "dll", "loadable", "debuglink", "compiles")


class Report:
    """The breaches one check found, each a "where: rule" key and what was seen."""

    def __init__(self, check):
        self.check = check
        self.found = []

    def add(self, key, what=""):
        self.found.append((key, what))

    def breach(self, where, rule, what=""):
        self.add(f"{where}: {rule}", what)

    def keys(self):
        return {key for key, _ in self.found}

    def finish(self, listing, passed):
        """The exit status: every breach printed; with `listing`, the check's own test."""
        for key, what in self.found:
            print(f"{key}: {what}" if what else key)
        if listing is not None:
            return self.expect(listing)
        if self.found:
            print(f"{self.check}: {len(self.found)} breaches")
            return 1
        print(f"{self.check}: {passed}")
        return 0

    def expect(self, listing):
        """0 when the breaches found are exactly those planted, and there are some."""
        wanted = read_listing(listing)
        found = self.keys()
        for item in sorted(wanted - found):
            print(f"{self.check}: not reported: {item}")
        for item in sorted(found - wanted):
            print(f"{self.check}: reported, but no breach: {item}")
        if not wanted or wanted != found:
            return 1
        print(f"{self.check}: every planted breach reported, and nothing else ({len(wanted)})")
        return 0


def read_listing(path):
    """The planted breaches of a listing: one "where: rule" a line; "#" begins a comment."""
    with open(path, encoding="utf-8") as f:
        return {l.strip() for l in f if l.strip() and not l.lstrip().startswith("#")}


def main():
    parser = argparse.ArgumentParser(prog="rules")
    commands = parser.add_subparsers(dest="check", required=True)
    modules = {}
    for name in CHECKS:
        module = importlib.import_module(f"rules.check_{name}")
        sub = commands.add_parser(name, help=module.__doc__.splitlines()[0])
        sub.add_argument("--expect", metavar="BREACHES",
                         help="the planted breaches the check must report, and nothing else")
        module.add_arguments(sub)
        modules[name] = module
    args = parser.parse_args()
    report = Report(args.check)
    passed = modules[args.check].check(args, report)
    return report.finish(args.expect, passed)
