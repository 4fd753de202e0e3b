#!/bin/sh
# make-man-page.sh KEOUTIL OUTPUT: keoutil's manual page from its own help,
# with each subcommand's help in a section of its own.
set -eu
keoutil=$1 output=$2
include=$(mktemp)
trap 'rm -f "$include"' EXIT

# The help names the log folder of whoever runs it; the page names the rule's
# folder for any user.
unset XDG_STATE_HOME KEOUTIL_LOG_FOLDER
HOME='~'
export HOME

subcommands() {
  sed -n '/^Subcommands:/,$s/^  \([a-z0-9]*\) .*/\1/p'
}

# A command's help in a section of its own, then each of its own
# subcommands' ("mhl verify").
section() {
  echo ".SS $*"
  echo ".nf"
  # Backslashes and leading dots are roff's own; a leading [ starts a
  # section of help2man's.
  "$keoutil" "$@" --help | sed -e 's/\\/\\e/g' -e 's/^\([.'"'"'[]\)/\\\&\1/'
  echo ".fi"
  for inner in $("$keoutil" "$@" --help | subcommands); do
    section "$@" "$inner"
  done
}

{
  echo '[COMMANDS]'
  for command in $("$keoutil" --help | subcommands); do
    section "$command"
  done
} >"$include"

help2man --no-info --name="drives KEOUtilLib the way a plug-in does" --include="$include" \
  --output="$output" "$keoutil"
