#!/usr/bin/env python3
"""Counts test results from machine-readable reports and names what failed.

Usage:
  test-report.py ctest JUNIT_XML
      A native run: every CTest test is one test case.
  test-report.py programs JUNIT_XML GTEST_XML_DIR
      A run where every CTest test is a whole GoogleTest program (the Windows build under
      Wine): the cases are counted from the program's own XML report; a program that failed
      without reporting a failing case (a crash, a hang, a report never written) counts as one
      failed case. A case that failed there and passed in the report "rerun.xml" of the same
      folder (scripts/test runs failed window test cases once more) counts as passed and is
      named as such.
  test-report.py failed-cases GTEST_XML_DIR PREFIX
      Prints the failed cases of the reports whose names start with PREFIX, separated by spaces.
  test-report.py slowest JUNIT_XML COUNT
      Prints the COUNT CTest tests that took longest, one a line with its seconds.

Prints one line per failed or timed-out test, then "passed failed skipped" as three numbers on
the last line, for scripts/test to add up.
"""
import os
import sys
import xml.etree.ElementTree as ET


def ctest_cases(junit_path):
    """(name, state, message) for each CTest test; state is pass, fail or skip."""
    try:
        root = ET.parse(junit_path).getroot()
    except (OSError, ET.ParseError) as error:
        print(f"no readable CTest report {junit_path}: {error}")
        return None
    cases = []
    for case in root.iter("testcase"):
        name = case.get("name", "?")
        status = case.get("status", "")
        failure = case.find("failure")
        if status in ("notrun", "disabled") or case.find("skipped") is not None:
            cases.append((name, "skip", ""))
        elif status == "fail" or failure is not None:
            message = failure.get("message", "") if failure is not None else ""
            cases.append((name, "fail", message))
        else:
            cases.append((name, "pass", ""))
    return cases


def gtest_counts(xml_path):
    """(passed, failed, skipped, failed names) of a GoogleTest XML report, or None."""
    try:
        root = ET.parse(xml_path).getroot()
    except (OSError, ET.ParseError):
        return None
    passed = failed = skipped = 0
    names = []
    for case in root.iter("testcase"):
        name = f"{case.get('classname', '?')}.{case.get('name', '?')}"
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
            names.append(name)
        elif case.get("result") in ("skipped", "suppressed") or case.find("skipped") is not None:
            skipped += 1
        elif case.get("status", "run") == "run":
            passed += 1
        else:
            skipped += 1  # disabled
    return passed, failed, skipped, names


def describe_failure(name, message):
    if "timeout" in message.lower():
        return f"TIMED OUT: {name} (ended after the time limit)"
    return f"FAILED: {name}" + (f" ({message})" if message and message != "Failed" else "")


def report_ctest(junit_path):
    cases = ctest_cases(junit_path)
    if cases is None:
        return 0, 1, 0
    passed = failed = skipped = 0
    for name, state, message in cases:
        if state == "fail":
            failed += 1
            print(describe_failure(name, message))
        elif state == "skip":
            skipped += 1
        else:
            passed += 1
    if not cases:
        print("the CTest report lists no test")
        failed += 1
    return passed, failed, skipped


def passed_cases(xml_path):
    """Names of the cases that ran and passed in a GoogleTest XML report."""
    try:
        root = ET.parse(xml_path).getroot()
    except (OSError, ET.ParseError):
        return set()
    return {
        f"{case.get('classname', '?')}.{case.get('name', '?')}"
        for case in root.iter("testcase")
        if case.find("failure") is None and case.find("error") is None
        and case.find("skipped") is None and case.get("status", "run") == "run"
        and case.get("result") not in ("skipped", "suppressed")
    }


def report_programs(junit_path, xml_dir):
    cases = ctest_cases(junit_path)
    if cases is None:
        return 0, 1, 0
    passed_again = passed_cases(os.path.join(xml_dir, "rerun.xml"))
    passed = failed = skipped = 0
    for program, state, message in cases:
        counts = gtest_counts(os.path.join(xml_dir, f"{program}.xml"))
        p, f, s, names = counts if counts else (0, 0, 0, [])
        forgiven = 0
        for name in names:
            if name in passed_again:
                print(f"PASSED ONLY WHEN RUN AGAIN: {program}: {name}")
                forgiven += 1
            else:
                print(f"FAILED: {program}: {name}")
        p, f = p + forgiven, f - forgiven
        if state == "fail" and f == 0 and forgiven == 0:
            f = 1
            print(describe_failure(program, message) + " without a failing case in its report")
        elif state == "pass" and counts is None:
            f = 1
            print(f"FAILED: {program} wrote no readable report")
        passed, failed, skipped = passed + p, failed + f, skipped + s
    if not cases:
        print("the CTest report lists no test")
        failed += 1
    return passed, failed, skipped


def slowest(junit_path, count):
    try:
        root = ET.parse(junit_path).getroot()
    except (OSError, ET.ParseError):
        return
    times = []
    for case in root.iter("testcase"):
        try:
            times.append((float(case.get("time", "0")), case.get("name", "?")))
        except ValueError:
            pass
    for seconds, name in sorted(times, reverse=True)[:count]:
        print(f"slowest: {seconds:7.1f} s  {name}")


def main(argv):
    if len(argv) == 3 and argv[1] == "ctest":
        counts = report_ctest(argv[2])
    elif len(argv) == 4 and argv[1] == "programs":
        counts = report_programs(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "slowest" and argv[3].isdigit():
        slowest(argv[2], int(argv[3]))
        return 0
    elif len(argv) == 4 and argv[1] == "failed-cases":
        names = []
        for entry in sorted(os.listdir(argv[2])):
            if entry.startswith(argv[3]) and entry.endswith(".xml"):
                counts = gtest_counts(os.path.join(argv[2], entry))
                names += counts[3] if counts else []
        print(" ".join(names))
        return 0
    else:
        print(__doc__, file=sys.stderr)
        return 2
    print(*counts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
