#!/usr/bin/env bash
# Checks a program's manual page against its -h: the page renders without a
# warning, and lists every option -h lists (for a program with commands, each
# command's options in that command's part of the page).
# Usage: packaging/check-man.sh PAGE.1 PROGRAM [ARGS...]
#   PROGRAM [ARGS...] runs the program (an emulator first, for a cross build), e.g.
#   packaging/check-man.sh build/packaging/man/site-agent.1 build/agent/site/site-agent
set -euo pipefail
if [ $# -lt 2 ]; then
  sed -n '/^# Usage:/,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
fi
page="$1"
shift
program=("$@")
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

warnings="$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" || fail "man -l $page failed"
[ -z "$warnings" ] || fail "man -l $page warns: $warnings"
# The rendered page, plain: the options at the start of their lines.
rendered="$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null)"
[ -n "$rendered" ] || fail "man -l $page shows nothing"

# The options of a help text: the lines that start with an option, each option there.
options_of() {
  sed -n 's/^  \(-[-a-zA-Z]*\(, --[-a-z]*\)\{0,1\}\).*/\1/p' | tr ',' '\n' | sed 's/^ *//'
}
# The part of the page under a subsection heading (an indent of three), up to the next.
part_of() {
  awk -v name="$1" '/^   [^ ]/ { inside = ($0 == "   " name) } /^[^ ]/ { inside = 0 } inside'
}
# Whether `text` has `option` first on a line, as an item of a list is shown.
lists() {
  grep -qE -- "^ +([-a-zA-Z]+, )?$2( |,|$)" <<<"$1"
}

help="$("${program[@]}" --help)" || fail "${program[*]} --help failed"
mapfile -t top < <(options_of <<<"$help")
# Commands: the usage lines' second words (site-agent run ...), when -h shows no options.
mapfile -t commands < <(sed -n 's/^\(usage:\|      \) [^ ]* \([a-z][a-z]*\) .*/\2/p' <<<"$help" | sort -u)
if [ "${#top[@]}" -eq 0 ] && [ "${#commands[@]}" -eq 0 ]; then
  fail "${program[*]} --help lists no options and no commands"
fi
checked=0
for option in "${top[@]}"; do
  lists "$rendered" "$option" || fail "the page does not list $option"
  checked=$((checked + 1))
done
for command in "${commands[@]}"; do
  command_help="$("${program[@]}" "$command" -h)" || fail "${program[*]} $command -h failed"
  part="$(part_of "$command" <<<"$rendered")"
  [ -n "$part" ] || fail "the page has no part for $command"
  mapfile -t listed < <(options_of <<<"$command_help")
  [ "${#listed[@]}" -gt 0 ] || fail "$command -h lists no options"
  for option in "${listed[@]}"; do
    # -h is said once for every command, under OPTIONS.
    case "$option" in -h | --help) lists "$rendered" "$option" ;; *) lists "$part" "$option" ;; esac ||
      fail "the page's $command does not list $option"
    checked=$((checked + 1))
  done
done

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok: $page lists the $checked options of ${program[*]} -h${commands:+ (commands ${commands[*]})}"
