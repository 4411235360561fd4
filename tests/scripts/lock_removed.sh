#!/usr/bin/env bash
# scripts/thread-safety.sh fails a source that lost one of its locks: for
# each row, the source as it is passes; a copy of it without the line that
# takes the lock (its first occurrence) fails, naming what the lock guards.
# The copy is checked with the source's own compile command; the tree is
# never changed.
#   lock_removed.sh SOURCE_TREE BUILD_FOLDER
set -euo pipefail
src="$1"
build="$2"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/kv-lock-removed-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

# source | the line that takes the lock | what the pass must then say
rows=(
  "platform/registry.cpp|PlainLock guard(h.Lock());|requires holding mutex 'h.m_lock'"
  "platform/scm_client.cpp|PlainLock lock(m_mutex);|reading variable 'm_fd' requires holding mutex 'm_mutex'"
  "runner/ProgramActions.cpp|PlainLock lock(m_lock);|writing variable 'm_done' requires holding mutex 'm_lock'"
)
status=0
for row in "${rows[@]}"; do
  IFS='|' read -r source line expected <<<"$row"
  echo "== $source without \"$line\""
  if ! out="$("$src/scripts/thread-safety.sh" "$build" 1 "$source" 2>&1)"; then
    echo "FAILED: the source as it is does not pass:"; echo "$out"; status=1; continue
  fi
  copy="$tmp/$(basename "$source")"
  # The first line that is exactly the lock (indentation aside) goes.
  awk -v lock="$line" '!gone && substr($0, match($0, /[^ \t]/)) == lock { gone = 1; next } { print }' \
    "$src/$source" > "$copy"
  if cmp -s "$src/$source" "$copy"; then
    echo "FAILED: no line \"$line\" in $source (the row needs the new one)"; status=1; continue
  fi
  if out="$("$src/scripts/thread-safety.sh" "$build" 1 "$source=$copy" 2>&1)"; then
    echo "FAILED: the copy without the lock passed:"; echo "$out"; status=1; continue
  fi
  if ! grep -F -- "$expected" <<<"$out" | grep -q -- "-Werror"; then
    echo "FAILED: no error \"$expected\":"; echo "$out"; status=1; continue
  fi
  grep -F -- "$expected" <<<"$out" | head -n 1 | sed "s|$tmp/||"
done
[ "$status" -eq 0 ] && echo ok
exit "$status"
