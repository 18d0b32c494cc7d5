#!/bin/sh
# Runs in the plain build only: it checks documentation, no C++.
# Every relative link in the README and in docs/ names a file that exists,
# seen from the file that holds the link, and every #anchor a heading there.
set -eu
: "${VORN_SRC:?}"
/usr/bin/python3 - "$VORN_SRC" <<'PY'
import os, re, sys
root = sys.argv[1]
pages = [os.path.join(root, "README.md")] + sorted(
    os.path.join(root, "docs", name) for name in os.listdir(os.path.join(root, "docs"))
    if name.endswith(".md"))

def anchors(path):
    found = set()
    in_code = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            found.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return found

bad = []
for page in pages:
    text = open(page, encoding="utf-8").read()
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(full):
            bad.append("%s: %s (no such file)" % (os.path.relpath(page, root), target))
        elif anchor and full.endswith(".md") and anchor not in anchors(full):
            bad.append("%s: %s (no such heading)" % (os.path.relpath(page, root), target))
if bad:
    print("FAIL: broken links:\n  " + "\n  ".join(bad))
    sys.exit(1)
print("PASS: %d pages" % len(pages))
PY
