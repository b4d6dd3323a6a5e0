#!/usr/bin/env bash
# The bash completion file: what it offers for each position of a stowlet command line, as bash
# would call it (COMP_WORDS and COMP_CWORD set, COMPREPLY read back).
# Usage: bash_completion_test.sh COMPLETION_FILE
source "$(dirname "$0")/lib.sh"
completion=$1
# compopt only works inside a completion that readline runs; here it has nothing to change.
compopt() { :; }
# shellcheck disable=SC1090
source "$completion"
expect_eq "the registered completion" "$(complete -p stowlet)" "complete -F _stowlet stowlet"

cd "$SCRATCH" || fail "no scratch directory"
touch feed.xml other.atom
mkdir notes

sorted_words() {
  printf '%s\n' "$@" | LC_ALL=C sort | paste -sd ' '
}

# complete_line LINE: the sorted offers for the last word of LINE (empty when LINE ends in a space).
complete_line() {
  read -ra COMP_WORDS <<< "$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _stowlet
  sorted_words "${COMPREPLY[@]}"
}

cases=(
  "stowlet |export feed.xml fetch gen-token import notes other.atom"
  "stowlet g|gen-token"
  "stowlet fe|feed.xml fetch"
  "stowlet im|import"
  "stowlet import -|--fetch --help --jobs --version -V -h"
  "stowlet import --jobs |"
  "stowlet import --fetch |feed.xml notes other.atom"
  "stowlet import archive.db o|other.atom"
  "stowlet export --|--format --help --version"
  "stowlet export --format |html json"
  "stowlet export --format j|json"
  "stowlet export |feed.xml notes other.atom"
  "stowlet -|--help --version -V -h"
  "stowlet --v|--version"
  "stowlet fetch |http:// https://"
  "stowlet fetch https://a.example/ -|--help --version -V -h"
  "stowlet fetch -|--help --text --version -V -h"
  "stowlet fetch --t|--text"
  "stowlet fetch --text |http:// https://"
  "stowlet fetch --text h|http:// https://"
  "stowlet fetch --text https://a.example/ -|--help --version -V -h"
  "stowlet fetch --text https://a.example/ |"
  "stowlet feed.xml --text |"
  "stowlet gen-token |"
  "stowlet feed.xml |"
  "stowlet feed.xml --h|--help"
)
for case in "${cases[@]}"; do
  line=${case%%|*} expected=${case#*|}
  expect_eq "offers for '$line'" "$(complete_line "$line")" "$(read -ra words <<< "$expected"; sorted_words "${words[@]}")"
done
echo "bash completion: ${#cases[@]} command lines complete as expected"
