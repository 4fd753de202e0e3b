#!/usr/bin/env python3
# check-examples.py SOURCE_ROOT
# Every usage example of the public headers (the indented code after a blank
# comment line in a header's opening comment) and of README.md (its cpp
# blocks) must appear line for line in tests/compile/InterfaceUse.cpp, which
# the build compiles. Trailing comments and spacing do not count; `...` in an
# example stands for any code, and a line of `...` alone is skipped.
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])


def normal(line):
    line = re.sub(r"(^|\s+)//.*$", "", line.strip())
    return " ".join(line.split())


def header_examples(path):
    lines = path.read_text(encoding="utf-8").splitlines()
    examples, previous, in_example = [], None, False
    for line in lines:
        if not line.startswith("//"):
            break
        if line.startswith("//   ") and (in_example or previous == "//"):
            in_example = True
            examples.append(line[5:])
        else:
            in_example = False
        previous = line.rstrip()
    return examples


def readme_examples(path):
    examples, inside = [], False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            inside = line.strip() == "```cpp"
        elif inside:
            examples.append(line)
    return examples


compiled = {normal(line) for line in
            (root / "tests/compile/InterfaceUse.cpp").read_text(encoding="utf-8").splitlines()}

sources = sorted((root / "source/utils/KEOUtilLib").glob("*.h"))
sources.append(root / "source/reference_host/TEVReferenceHost.h")
examples = [(path, header_examples(path)) for path in sources]
examples.append((root / "README.md", readme_examples(root / "README.md")))

missing = []
for path, lines in examples:
    for line in lines:
        text = normal(line)
        if text in ("", "..."):
            continue
        pattern = re.compile(".*".join(re.escape(part) for part in text.split("...")) + "$")
        if not any(pattern.match(candidate) for candidate in compiled):
            missing.append(f"{path.relative_to(root)}: {line.strip()}")

for line in missing:
    print("not compiled:", line)
found = sum(len(lines) for _, lines in examples)
if found == 0:
    print("no examples found: the extraction is broken")
sys.exit(1 if missing or found == 0 else 0)
