#!/usr/bin/env bash
# The code the pages in docs/ show is the code of the example programs,
# which the build compiles: every line of every cpp block in docs/*.md,
# without its comment and with white space folded, stands in examples/.
#
#   snippets_test.sh SOURCE_DIR
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
root=$1

code_of() { sed -e 's|[[:space:]]*//.*$||' -e 's/[[:space:]]\+/ /g' -e 's/^ //' -e 's/ $//'; }
known=$(cat "$root"/examples/*.cpp | code_of | sort -u)

blocks=0
missing=0
for page in "$root"/docs/*.md; do
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    if ! grep -qxF -- "$line" <<<"$known"; then
      echo "${page#"$root"/}: not in examples/: $line"
      missing=$((missing + 1))
    fi
  done < <(awk '/^```cpp/ {on = 1; next} /^```/ {on = 0} on' "$page" | code_of)
  blocks=$((blocks + $(grep -c '^```cpp' "$page")))
done
[ "$blocks" -gt 0 ] || fail "no cpp block found in docs/"
[ "$missing" = 0 ] || fail "$missing lines of docs/ are not in examples/"
echo "$blocks blocks in docs/, every line in examples/"
