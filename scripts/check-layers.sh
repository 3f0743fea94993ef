#!/usr/bin/env bash
# Checks the layers of src/: every module includes only modules of its own
# layer or below, and no modules include each other in a cycle.
#
#   1 util
#   2 models imaging log net archive
#   3 task
#   4 logic sample
#   5 app
#   6 shell
#
# Files directly in src/ (the process entry) may include anything.
# Usage: scripts/check-layers.sh [src-folder]; prints every offending
# include and exits 1 when there is one.
set -euo pipefail

src="${1:-$(dirname "$0")/../src}"
declare -A layer=(
  [util]=1
  [models]=2 [imaging]=2 [log]=2 [net]=2 [archive]=2
  [task]=3
  [logic]=4 [sample]=4
  [app]=5
  [shell]=6
)

status=0
edges=""
while IFS= read -r dir; do
  module="$(basename "$dir")"
  if [[ -z "${layer[$module]:-}" ]]; then
    echo "check-layers: src/$module is in no layer (add it to scripts/check-layers.sh)" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    target="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^/"]+)\/.*/\1/' <<<"$text")"
    [[ -z "${layer[$target]:-}" || "$target" == "$module" ]] && continue
    if (( layer[$target] > layer[$module] )); then
      echo "check-layers: ${file#"$src"/}:$line: $module (layer ${layer[$module]}) includes $target (layer ${layer[$target]})" >&2
      status=1
    fi
    edges+="$module $target"$'\n'
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$dir" || true)
done < <(find "$src" -mindepth 1 -maxdepth 1 -type d | sort)

# Modules of one layer may use each other, but never both ways round.
if [[ -n "$edges" ]] && ! sort -u <<<"$edges" | tsort >/dev/null 2>"${TMPDIR:-/tmp}/check-layers.$$"; then
  echo "check-layers: modules include each other in a cycle:" >&2
  grep -v '^tsort: -: input contains a loop' "${TMPDIR:-/tmp}/check-layers.$$" | sed 's/^tsort: /  /' >&2 || true
  status=1
fi
rm -f "${TMPDIR:-/tmp}/check-layers.$$"

if (( status == 0 )); then
  echo "check-layers: every include of src/ goes down or across its layer, without cycles"
fi
exit "$status"
