#!/usr/bin/env bash
# Source checks that the compiler does not make:
# - g++ 12 destroys a lambda that captures by value twice when the lambda is written inside a
#   co_await expression; such lambdas must be named before the co_await.
# - g++ 12 also destroys a structured binding of a co_await result twice: bind a named local
#   first.
set -euo pipefail
root="${1:?source folder}"
status=0

# Prints the capture lists of the lambdas in a text, one per line, without the brackets.
capture_lists() {
  grep -oE '\[[^][]*\][[:space:]]*(\(|\{|mutable|->)' <<<"$1" | sed -E 's/^\[([^]]*)\].*/\1/' || true
}

by_value() {
  local item
  IFS=',' read -ra items <<<"$1"
  for item in "${items[@]}"; do
    item="${item#"${item%%[![:space:]]*}"}"
    item="${item%"${item##*[![:space:]]}"}"
    case "$item" in
      ""|"&"|"&"*|this) ;;
      *) return 0 ;;
    esac
  done
  return 1
}

while IFS= read -r -d '' file; do
  while IFS= read -r stmt; do
    while IFS= read -r captures; do
      if [ -n "$captures" ] && by_value "$captures"; then
        echo "$file:${stmt%%:*}: a lambda capturing [$captures] by value inside a co_await expression (name it first)"
        status=1
      fi
    done < <(capture_lists "$stmt")
  done < <(awk '
    { sub(/\/\/.*/, "") }
    /co_await/ { collecting = 1; stmt = ""; start = FNR }
    collecting { stmt = stmt " " $0; if ($0 ~ /;[[:space:]]*$/) { print start ": " stmt; collecting = 0 } }
  ' "$file")
done < <(find "$root" \( -name '*.cpp' -o -name '*.hpp' \) -print0)

bindings=$(grep -rnE --include='*.cpp' --include='*.hpp' 'auto[[:space:]]*&{0,2}[[:space:]]*\[[^]]*\][[:space:]]*=[[:space:]]*co_await' "$root" || true)
if [ -n "$bindings" ]; then
  echo "a structured binding of a co_await result (bind a named local first):"
  echo "$bindings"
  status=1
fi
exit $status
