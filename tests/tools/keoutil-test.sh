#!/usr/bin/env bash
# keoutil-test.sh KEOUTIL SECTION [SOURCE_DIR [PREFIX]]: runs one family's cases
# through the installed program; each case checks the exit status, the standard output
# and the message on standard error. Sections are the functions below whose
# names start with "section_".
set -uo pipefail
keoutil=$1 section=$2 source=${3:-$(dirname "$0")/../..}
# The installed tree (by default the one KEOUTIL is in), for its manual page
# and completion.
prefix=$(cd "${4:-$(dirname "$keoutil")/..}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TEMP=$work KEOUTIL_LOG_FOLDER=$work
failures=0
input=""

run() {
  printf '%s' "$input" | "$keoutil" "$@" >"$work/out" 2>"$work/err"
  status=$?
  input=""
}

report() {
  echo "FAILED: keoutil $*" >&2
  echo "  status $status; stdout: $(head -c 400 "$work/out"); stderr: $(head -c 400 "$work/err")" >&2
  failures=$((failures + 1))
}

# ok EXPECTED ARGS...: exit 0, standard output exactly EXPECTED (with its
# final line break), nothing on standard error.
ok() {
  local expected=$1
  shift
  run "$@"
  if [ $status -ne 0 ] || [ -s "$work/err" ] || [ "$(cat "$work/out")" != "$expected" ]; then
    report "$@"
  fi
}

# ok_like ERE ARGS...: exit 0, every line of standard output matches ERE.
ok_like() {
  local pattern=$1
  shift
  run "$@"
  if [ $status -ne 0 ] || [ -s "$work/err" ] || [ ! -s "$work/out" ] ||
    grep -Evq "$pattern" "$work/out"; then
    report "$@"
  fi
}

# fails STATUS ERE ARGS...: exit STATUS, nothing on standard output, and the
# first line of standard error matches ERE.
fails() {
  local expected=$1 pattern=$2
  shift 2
  run "$@"
  if [ $status -ne "$expected" ] || [ -s "$work/out" ] || ! head -n 1 "$work/err" | grep -Eq "$pattern"; then
    report "$@"
  fi
}

# The one form of a failure: keoutil: <command>: <what>: <name> (0x<code>).
failure() { echo "^keoutil: $1: .*: $2 \\($3\\)\$"; }
# A failure on a path: keoutil: <command>: <path>: <system's reason> (<name>).
path_failure() { echo "^keoutil: $1: $2: $3 \\($4\\)\$"; }
invalid_arg=E_INVALIDARG' \(0x80000003'
usage='^keoutil: '

section_usage() {
  fails 2 "$usage" 
  fails 2 "^keoutil: unknown command 'frobnicate'" frobnicate
  fails 2 "^keoutil: unknown option '--frobnicate'" --frobnicate
  ok "keoutil 2.0.0" --version
  ok "keoutil 2.0.0" -V
  local words
  for words in --help -V "umid --help"; do
    # shellcheck disable=SC2086
    "$keoutil" $words >/dev/full 2>"$work/err"
    [ $? -eq 1 ] && grep -q 'standard output: No space left on device' "$work/err" || report "$words >/dev/full"
  done
  run --help
  cp "$work/out" "$work/help"
  grep -q '^  timecode ' "$work/help" || report "--help lists no timecode"
  local command
  for command in $(sed -n '/^Subcommands:/,$s/^  \([a-z0-9]*\) .*/\1/p' "$work/help"); do
    run "$command" --help
    [ $status -eq 0 ] && grep -q "^Usage: keoutil $command" "$work/out" || report "$command --help"
  done
}

section_init() {
  ok "$work/KEOLogger$(date +%Y%m%d).log" init --log-folder "$work"
  grep -q 'KEOUtilLib initialized' "$work/KEOLogger$(date +%Y%m%d).log" || report "init wrote no start-up line"
  fails 1 "^keoutil: log folder $work/no/such/folder: No such file or directory\$" init --log-folder "$work/no/such/folder"
  fails 2 "$usage" init --log-folder
}

# The log goes to a folder of the user's own unless one is given, for every
# command; two users at once each keep theirs.
section_log() {
  local log
  log=KEOLogger$(date +%Y%m%d).log
  unset KEOUTIL_LOG_FOLDER XDG_STATE_HOME
  XDG_STATE_HOME=$work/state ok "$work/state/keoutil/$log" init
  HOME=$work/home ok "$work/home/.local/state/keoutil/$log" init
  XDG_STATE_HOME=relative HOME=$work/home ok "$work/home/.local/state/keoutil/$log" init
  [ "$(stat -c %a "$work/state/keoutil" "$work/home/.local" "$work/home/.local/state" \
    "$work/home/.local/state/keoutil" | sort -u)" = 700 ] || report "log folders not private"
  HOME=$work/home run --help
  grep -qx "The log goes to $work/home/.local/state/keoutil." "$work/out" || report "--help names no log folder"
  : >"$work/file"
  HOME=$work/file fails 1 "^keoutil: log folder $work/file/.local/state/keoutil: Not a directory$" init

  # A folder given is used as it is, before or after the command, by variable
  # or option (the option wins), and is never created.
  mkdir "$work/given" "$work/option"
  KEOUTIL_LOG_FOLDER=$work/given ok "$work/given/$log" init
  KEOUTIL_LOG_FOLDER=$work/given ok "$work/option/$log" --log-folder "$work/option" init
  printf abc >"$work/abc"
  rm "$work/option/$log"
  ok "56865777-0c3c-5f20-b42a-7da949a0b04c  $work/abc" umid "$work/abc" --log-folder "$work/option"
  grep -q 'KEOUtilLib initialized' "$work/option/$log" || report "umid --log-folder wrote no log"
  # One that is missing or no folder is named with the system's reason, in
  # the one line: the library, not asked, has no code to add.
  local how folder reason
  while IFS='|' read -r how folder reason; do
    if [ "$how" = option ]; then
      run --log-folder "$folder" umid "$work/abc"
    else
      KEOUTIL_LOG_FOLDER=$folder run umid "$work/abc"
    fi
    [ $status -eq 1 ] && [ ! -s "$work/out" ] &&
      [ "$(cat "$work/err")" = "keoutil: log folder $folder: $reason" ] || report "log folder $folder by $how"
  done <<CASES
option|$work/no/such|No such file or directory
variable|$work/no/such|No such file or directory
option|$work/abc|Not a directory
variable|$work/abc|Not a directory
CASES
  [ ! -e "$work/no" ] || report "a given log folder was created"
  # A folder that is fine, where the day's log file cannot be opened; a FIFO
  # there must not hold the command up.
  mkdir -p "$work/taken/$log" "$work/fifo"
  fails 1 "^keoutil: log file $work/taken/$log: Is a directory\$" --log-folder "$work/taken" init
  mkfifo "$work/fifo/$log"
  timeout 20 "$keoutil" --log-folder "$work/fifo" init >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 1 ] && [ "$(cat "$work/err")" = "keoutil: log file $work/fifo/$log: not a regular file" ] ||
    report "a FIFO for the log file"

  if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "two users at once: skipped (needs root and setpriv)"
    return
  fi
  chmod 755 "$work"
  # A folder the user cannot write to (root writes to any).
  mkdir -m 555 "$work/read-only"
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$keoutil" --log-folder "$work/read-only" init \
    >"$work/out" 2>"$work/err"
  [ $? -eq 1 ] && [ "$(cat "$work/err")" = "keoutil: log folder $work/read-only: Permission denied" ] ||
    report "a log folder nobody cannot write to: $(cat "$work/err")"
  # A folder all may write to, where another user's log of the day is.
  mkdir -m 1777 "$work/common"
  ok "$work/common/$log" --log-folder "$work/common" init
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$keoutil" --log-folder "$work/common" init \
    >"$work/out" 2>"$work/err"
  [ $? -eq 1 ] && [ "$(cat "$work/err")" = "keoutil: log file $work/common/$log: belongs to another user" ] ||
    report "another user's log file: $(cat "$work/err")"

  # The shared TEMP once held one log file for all, and the first user's
  # file locked out the others.
  mkdir -m 1777 "$work/shared"
  mkdir "$work/root" "$work/nobody"
  chown nobody "$work/nobody"
  "$source/scripts/make-demo-card" "$work/CARD"
  "$keoutil" umid "$work"/CARD/CLIPS/* >"$work/sums"
  as() {
    local user=$1
    shift
    TEMP=$work/shared HOME=$work/$user setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups "$@"
  }
  local user round
  for round in 1 2 3; do
    for user in root nobody; do
      as "$user" "$keoutil" umid --check "$work/sums" >"$work/out.$user.$round" 2>&1 &
      as "$user" "$keoutil" scan "$work/CARD" --recursive >/dev/null 2>"$work/scan.$user.$round" &
    done
    wait
    for user in root nobody; do
      [ "$(grep -c ': OK$' "$work/out.$user.$round")" -eq 3 ] || report "$user at once: $(cat "$work/out.$user.$round")"
      [ ! -s "$work/scan.$user.$round" ] || report "$user's scan at once: $(cat "$work/scan.$user.$round")"
    done
  done
  for user in root nobody; do
    [ "$(stat -c %U:%a "$work/$user/.local/state/keoutil")" = "$user:700" ] &&
      grep -q 'KEOUtilLib initialized' "$work/$user/.local/state/keoutil/$log" || report "$user's own log"
  done
}

# The manual page and the bash completion that the package installs.
section_docs() {
  local page completion command
  page=$prefix/share/man/man1/keoutil.1
  completion=$prefix/share/bash-completion/completions/keoutil
  run --help
  for command in $(sed -n '/^Subcommands:/,$s/^  \([a-z0-9]*\) .*/\1/p' "$work/out"); do
    grep -qx "\.SS $command" "$page" || report "the manual page has no $command"
  done
  grep -q 'Usage: keoutil umid .*FILE' "$page" && grep -q 'The log goes to ~/.local/state/keoutil' "$page" ||
    report "the manual page lacks the help"
  # A command's own subcommands have sections too.
  grep -qx '\.SS mhl verify' "$page" && grep -q 'Usage: keoutil mhl verify' "$page" ||
    report "the manual page lacks mhl verify"

  # shellcheck source=/dev/null
  source "$completion" || report "no completion"
  completions() {
    COMP_WORDS=("$keoutil" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _keoutil
    printf '%s\n' "${COMPREPLY[@]}"
  }
  mkdir "$work/folder"
  : >"$work/file"
  local c expected
  while IFS='|' read -r c expected; do
    eval "set -- $c"
    [ "$(completions "$@")" = "$(printf '%b' "$expected")" ] || report "completion of '$c': $(completions "$@")"
  done <<CASES
um|umid
ti|timecode
--log-folder $work um|umid
--|--help\n--version\n--log-folder
umid --ch|--check
umid --n|--null
version --kind s|short
umid $work/fo|$work/folder
--log-folder $work/f|$work/folder
umid --check $work/fi|$work/file
timecode --fps ''|
mh|mhl
mhl ''|create\nverify\ndiff\ninfo
mhl v|verify
mhl verify --r|--root
mhl verify --root $work/fo|$work/folder
offload --hash s|sha1
mhl create --hash xxh1|xxh128
mhl create --hash xxh64,m|xxh64,md5
CASES
}

section_timecode() {
  ok 107892 timecode '01:00:00;00' --fps 30 --drop
  ok 108000 timecode 01:00:00:00 --fps 30
  ok 30 timecode 00:00:01:05 --fps 25
  ok 215784 timecode '01:00:00;00' --fps 60 --drop
  ok 24 timecode 00:00:00:24 --fps 25
  ok 2591999 timecode 23:59:59:29 --fps 30
  ok 108000 timecode 01.00.00,00 --fps 30
  local text
  for text in 00:00:00:25 00:00:01:99 00:00:60:00 00:60:00:00; do
    fails 1 "^keoutil: timecode: '$text': .* (is not below 25 fps|is over 59): $invalid_arg\\)\$" \
      timecode "$text" --fps 25
  done
  fails 2 "^keoutil: --fps: must be above 0" timecode 00:00:00:00 --fps 0
  # A video rate a thousandth off a whole one is told the rate its timecode
  # counts in; any other fraction is only refused.
  local rate reason
  while IFS='|' read -r rate reason; do
    fails 2 "^keoutil: --fps: must be whole frames a second$reason\$" timecode 01:00:00:00 --fps "$rate"
  done <<'CASES'
29.97|: the timecode of 29.97 fps video counts 30 a second, so give --fps 30 \(with --drop for drop-frame timecode\)
59.94|: the timecode of 59.94 fps video counts 60 a second, so give --fps 60 \(with --drop for drop-frame timecode\)
23.976|: the timecode of 23.976 fps video counts 24 a second, so give --fps 24
25.5|
CASES
  # Only two digits a field: the library would read 1:2:3:4 as frame 34 of
  # second 12, where the user meant one field a digit.
  local form="is not a timecode HH:MM:SS:FF \\(two digits a field; HH:MM:SS;FF for drop-frame\\)"
  for text in 1:2:3:4 1:00:00:00 00:00:00:0 00:01:05 01000000 001:00:00:00 '00:00:00 00' \
    01:00:00:00: 'one hour' 123:456:789:012 ''; do
    fails 1 "^keoutil: timecode: '$text' $form: $invalid_arg\\)\$" timecode "$text" --fps 25
  done
  fails 2 "$usage" timecode 01:00:00:00
  fails 2 "$usage" timecode 01:00:00:00 --fps twenty
  fails 2 "$usage" timecode 01:00:00:00 --fps -25
}

section_clock() {
  ok_like '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}$' now
  fails 2 "$usage" now 2024
  ok "2024-01-31 13:45:07" date 2024-01-31T13:45:07Z
  ok "2024-01-31 13:45:07" date '2024/01/31 13:45:07.123'
  ok "2024-02-29 23:59:59" date 2024-02-29T23:59:59Z
  ok "2000-02-29 00:00:00" date 2000-02-29T00:00:00Z
  local text
  for text in 2024-13-45T99:99:99 2024-13-01T00:00:00 2024-01-32T00:00:00 2024-04-31T00:00:00 \
    2023-02-29T00:00:00 1900-02-29T00:00:00 2024-01-31T24:00:00 2024-01-31T23:60:00 2024-01-31T23:59:60; do
    fails 1 "$(failure date E_INVALIDARG 0x80000003)" date "$text"
  done
  # The date of a count, with no time of day: the library gives none.
  ok 2024-01-31 date --seconds 1706708707
  ok 1970-01-01 date --seconds 0
  fails 1 "$(failure date E_UNEXPECTED 0x8000FFFF)" date 2024-01
  fails 1 "$(failure date E_UNEXPECTED 0x8000FFFF)" date --seconds -1
  fails 2 "$usage" date
  fails 2 "$usage" date 2024-01-31 --seconds 0
  fails 2 "$usage" date --seconds soon
}

section_base64() {
  input=foobar ok Zm9vYmFy base64 encode
  input=Man ok TWFu base64 encode
  input="" ok "" base64 encode
  input=$'Zm9v\nYmFy\n' ok foobar base64 decode
  input='Zm9vYg==' ok foob base64 decode
  input='Zm9vYg' ok foob base64 decode
  input='Zm9v!mFy' fails 1 "$(failure 'base64 decode' E_INVALIDARG 0x80000003)" base64 decode
  input='Zm9vY' fails 1 "$(failure 'base64 decode' E_INVALIDARG 0x80000003)" base64 decode
  input='TQ==TQ==' fails 1 "$(failure 'base64 decode' E_INVALIDARG 0x80000003)" base64 decode
  input='Zm9vYmFy=' fails 1 "$(failure 'base64 decode' E_INVALIDARG 0x80000003)" base64 decode
  fails 2 "$usage" base64
  fails 2 "$usage" base64 scramble
  # Streams that fail: the system's reason, no code of the library.
  local way
  for way in encode decode; do
    printf Zm9v | "$keoutil" base64 "$way" >/dev/full 2>"$work/err"
    [ $? -eq 1 ] && [ "$(cat "$work/err")" = "keoutil: base64 $way: standard output: No space left on device" ] ||
      report "base64 $way >/dev/full: $(cat "$work/err")"
    "$keoutil" base64 "$way" <"$work" >/dev/null 2>"$work/err"
    [ $? -eq 1 ] && [ "$(cat "$work/err")" = "keoutil: base64 $way: standard input: Is a directory" ] ||
      report "base64 $way <folder: $(cat "$work/err")"
  done
}

section_value() {
  ok 0.5000000000 value double 0.5
  ok -0.2500000000 value double -0.25
  ok -7 value int32 -7
  ok 4294967295 value uint32 4294967295
  ok -9223372036854775808 value int64 -9223372036854775808
  ok 18446744073709551615 value uint64 18446744073709551615
  ok true value bool true
  ok true value bool 1
  ok false value bool 2
  ok false value bool false
  ok "media file" value string "media file"
  local long
  long=$(printf 'x%.0s' {1..300})
  ok "${long:0:256}" value string "$long"
  ok TWFu value opaque 4d616e
  ok "" value opaque ""
  ok 1.0000000000,-2.0000000000 value point 1,-2
  fails 2 "^keoutil: TYPE: colour not in" value colour red
  fails 1 "$(failure value E_INVALIDARG 0x80000003)" value int32 3000000000
  fails 1 "$(failure value E_INVALIDARG 0x80000003)" value uint32 -1
  fails 1 "$(failure value E_INVALIDARG 0x80000003)" value double half
  fails 1 "$(failure value E_INVALIDARG 0x80000003)" value opaque 4d6
  fails 1 "$(failure value E_INVALIDARG 0x80000003)" value point 1
  # A number text over 256 bytes is the writer's failure.
  fails 1 "$(failure value E_UNEXPECTED 0x8000FFFF)" value double 1e300
  # An opaque payload over 192 bytes has no room in the 256-byte buffer.
  fails 1 "$(failure value TYPE_E_BUFFERTOOSMALL 0x80028016)" value opaque "$(printf '00%.0s' {1..193})"
  fails 2 "$usage" value double
}

section_identifiers() {
  # One clip of each sampling: one block, two, and three (over 8 MiB).
  "$source/scripts/make-demo-card" "$work/CARD"
  local clips=("$work/CARD/CLIPS/CLIP0001.MXF" "$work/CARD/CLIPS/CLIP0002.MXF" "$work/CARD/CLIPS/CLIP0003.MXF")
  ok "$("$here/reference-umid.sh" "${clips[@]}")" umid "${clips[@]}"
  # A missing file fails the run, named as given with the system's reason;
  # the others are still identified. Relative paths are the current folder's.
  cd "$work/CARD"
  run umid CLIPS/NONE.MXF CLIPS/CLIP0001.MXF CLIPS
  [ $status -eq 1 ] && [ "$(cat "$work/out")" = "$("$here/reference-umid.sh" CLIPS/CLIP0001.MXF)" ] &&
    grep -Eqx "$(path_failure umid CLIPS/NONE.MXF 'No such file or directory' E_ACCESSDENIED)" "$work/err" &&
    grep -Eqx "$(path_failure umid CLIPS 'Is a directory' E_ACCESSDENIED)" "$work/err" ||
    report umid with a missing file and a folder
  cd - >/dev/null
  fails 2 "$usage" umid
  fails 2 "$usage" umid --null "${clips[0]}"
  fails 2 "$usage" umid --check "$work/list" "${clips[0]}"

  ok "label     01 02 03 04 05 06 07 08 09 0a 0b 0c
length    0d
instance  0e 0f 10
material  a1b2c3d4-e5f6-0718-191a-1b1c1d1e1f20" mobid 0102030405060708090a0b0c0d0e0f10A1B2C3D4e5f60718191a1b1c1d1e1f20
  fails 1 "$(failure mobid E_INVALIDARG 0x80000003)" mobid 0102030405060708090a0b0c0d0e0f10
  fails 1 "$(failure mobid E_INVALIDARG 0x80000003)" mobid 0102030405060708090a0b0c0d0e0f10A1B2C3D4e5f60718191a1b1c1d1e1fzz
  fails 2 "$usage" mobid
}

# umid --check verifies a copy as the checksum tools do; --files-from reads
# lists; names of any bytes survive the round trip through printed lines.
section_check() {
  local card=$work/CARD copy=$work/COPY
  "$source/scripts/make-demo-card" "$card"
  cd "$card"
  find . -type f -print0 | sort -z >"$work/files0"
  tr '\0' '\n' <"$work/files0" >"$work/files"
  local expected
  expected=$(tr '\n' '\0' <"$work/files" | xargs -0 "$here/reference-umid.sh")
  ok "$expected" umid --files-from "$work/files0" -0
  input=$(cat "$work/files") ok "$expected" umid --files-from -
  # Blank lines and a Windows line end are no paths.
  input=$(printf '\n%s\r\n\n' "$(head -n 1 "$work/files")") ok "$(head -n 1 <<<"$expected")" umid --files-from -
  printf '%s\n' "$expected" >"$work/sums"

  cp -a "$card" "$copy"
  cd "$copy"
  ok "$(sed 's/$/: OK/' "$work/files")" umid --check "$work/sums"
  input=$(cat "$work/sums") ok "$(sed 's/$/: OK/' "$work/files")" umid -c -

  # One byte of one clip changed, one clip gone: each named, the rest OK.
  printf 'X' | dd of=CLIPS/CLIP0002.MXF bs=1 seek=1000 conv=notrunc status=none
  rm PROXY/CLIP0001.MP4
  run umid --check "$work/sums"
  [ $status -eq 1 ] &&
    grep -qx './CLIPS/CLIP0002.MXF: FAILED' "$work/out" &&
    grep -qx './PROXY/CLIP0001.MP4: FAILED open or read' "$work/out" &&
    [ "$(grep -c ': OK$' "$work/out")" -eq $(($(wc -l <"$work/files") - 2)) ] &&
    grep -Eqx "$(path_failure umid ./PROXY/CLIP0001.MP4 'No such file or directory' E_ACCESSDENIED)" "$work/err" &&
    grep -qx 'keoutil: umid: 2 of [0-9]* files FAILED: 1 did not match, 1 could not be read' "$work/err" ||
    report umid --check on a changed copy

  # Lines that are no check lines fail the check, even beside good ones.
  local bad
  for bad in '56865777-0c3c-5f20-b42a-7da949a0b04c CLIPS/CLIP0001.MXF' '56865777-0c3c-5f20-b42a-7da949a0b04  CLIPS/CLIP0001.MXF' 'not a line'; do
    input=$bad fails 1 'standard input: 1 improperly formatted line$' umid --check -
    grep -qx 'keoutil: umid: standard input: no properly formatted lines' "$work/err" || report "umid --check '$bad'"
  done
  input="$(head -n 1 "$work/sums")
\\56865777-0c3c-5f20-b42a-7da949a0b04c  bad\\q"
  run umid --check -
  [ $status -eq 1 ] && grep -q ': OK$' "$work/out" && grep -q '1 improperly formatted line$' "$work/err" ||
    report umid --check with a bad line
  # A list that cannot be read: the system's reason, and no code of the
  # library, which was not asked.
  local option list reason
  while IFS='|' read -r option list reason; do
    fails 1 "^keoutil: umid: $list: $reason\$" umid "$option" "$list"
  done <<CASES
--check|$work/none|No such file or directory
--files-from|$work/none|No such file or directory
--check|$work|Is a directory
--files-from|$work|Is a directory
CASES

  # Names with a tab, a newline, backslashes and bytes that are not UTF-8.
  mkdir "$work/names"
  cd "$work/names"
  local name names=($'tab\there' $'new\nline' $'caf\xe9.mxf' $'\xef\x81\x9c' ' lead')
  for name in "${names[@]}"; do printf '%s' "$name" >"$name"; done
  run umid "${names[@]}"
  cp "$work/out" "$work/named"
  local line=0
  for name in "${names[@]}"; do
    line=$((line + 1))
    [ "$(sed -n "${line}s/^\\\\\{0,1\}\(.\{36\}\).*/\1/p" "$work/named")" = "$("$here/reference-umid.sh" "$name" | head -c 36)" ] ||
      report "umid of '$name': $(cat "$work/named")"
  done
  grep -qx '\\[-0-9a-f]\{36\}  caf\\351.mxf' "$work/named" && grep -qx '\\[-0-9a-f]\{36\}  new\\nline' "$work/named" &&
    grep -qx '[-0-9a-f]\{36\}   lead' "$work/named" || report "umid escapes: $(cat "$work/named")"
  ok "$(printf '%s\n' '\tab\there: OK' '\new\nline: OK' '\caf\351.mxf: OK' $'\xef\x81\x9c: OK' ' lead: OK')" \
    umid --check "$work/named"
  cd "$work"

  # Output that cannot be written fails the run.
  local command
  for command in "umid $card/CLIPS/CLIP0001.MXF" "umid --check $work/sums"; do
    (cd "$card" && $keoutil $command >/dev/full 2>"$work/err")
    status=$?
    [ $status -eq 1 ] && grep -q 'standard output: No space left on device' "$work/err" || report "$command >/dev/full"
  done
}

section_paths() {
  ok 'file:///C%3A/a%20b.mxf' url 'C:\a b.mxf'
  ok 'file://server/share/CLIP%231.MXF' url '\\server\share\CLIP#1.MXF'
  ok "$(printf 'file:///C%%3A/A.MXF\nfile:///D%%3A/B.MXF')" url 'C:\A.MXF' 'D:/B.MXF'
  ok clip01 split 'C:\Media\clip01.mxf'
  ok A001C003 split /mnt/card/CLIPS/A001C003.MXF
  fails 1 "$(failure url E_INVALIDARG 0x80000003)" url ''
  fails 2 "$usage" url
  fails 2 "$usage" split
}

section_version() {
  local dll="$source/tests/data/version/media_reader_x64.dll"
  ok "KEOUtilLib command-line tool 2.0.0.0" version
  ok 2.0 version --kind short
  ok "Media Reader 5.2.0.7" version "$dll"
  ok 5.2.0.7 version "$dll" --kind full
  fails 1 "$(failure version KEO_E_NO_VERSION_INFO 0xA0000069)" version "$work/missing.dll"
  fails 1 "$(failure version KEO_E_NO_VERSION_INFO 0xA0000069)" version "$source/tests/data/version/no_version_x86.dll"
  fails 2 "^keoutil: --kind: colour not in" version "$dll" --kind colour
  fails 2 "$usage" version a.dll b.dll
}

section_scan() {
  local card=$work/CARD
  "$source/scripts/make-demo-card" "$card"
  export TZ=UTC
  run scan "$card" --recursive
  cp "$work/out" "$work/scan"
  [ $status -eq 0 ] && [ ! -s "$work/err" ] || report scan --recursive
  # The volume, each directory before its entries, directories walked in
  # listing order, dates in UTC.
  grep -Eq "^volume	.*CARD	label .*	serial [0-9A-F]{8}	kind [a-z]+$" "$work/scan" ||
    report "scan: no volume line"
  [ "$(grep '^directory' "$work/scan" | sed 's/.*CARD//')" = "$(printf '/\n/AUDIO/\n/CLIPS/\n/PROXY/')" ] ||
    report "scan: directories $(grep '^directory' "$work/scan")"
  grep -q "^CLIP0003.MXF	file	2024-03-01T10:02:17Z	" "$work/scan" || report "scan: no date of CLIP0003.MXF"
  grep -q "^CLIPS	directory	2024-03-01T10:05:00Z	-	-$" "$work/scan" || report "scan: no CLIPS entry"
  # Every file's identifier is the one computed apart from the library.
  local name umid url
  while IFS=$'\t' read -r name _ _ umid url; do
    [ "$url" = "-" ] && continue
    local file=$card/${url##*CARD/}
    [ "$umid  $file" = "$("$here/reference-umid.sh" "$file")" ] || report "scan: identifier of $name"
    [ "$url" = "file://$card/${url##*CARD/}" ] || report "scan: URL of $name: $url"
  done < <(grep '	file	' "$work/scan")
  [ "$(grep -c '	file	' "$work/scan")" -eq 6 ] || report "scan: not six files"

  # Many files: any number of jobs prints what one job prints.
  mkdir "$card/MANY"
  local i
  for i in $(seq -w 1 40); do echo "clip $i" >"$card/MANY/C$i.MXF"; done
  run scan "$card" --recursive --jobs 1
  cp "$work/out" "$work/one"
  run scan "$card" --recursive --jobs 4
  cmp -s "$work/out" "$work/one" || report "scan --jobs 4 differs from --jobs 1"
  [ "$(grep -c '	file	' "$work/one")" -eq 46 ] || report "scan: not 46 files"

  run scan "$card" --dir CLIPS --pattern '*.mxf'
  [ "$(sed -n '3,$p' "$work/out" | cut -f1)" = "$(printf 'CLIP0001.MXF\nCLIP0002.MXF\nCLIP0003.MXF')" ] ||
    report "scan --pattern '*.mxf': $(cat "$work/out")"
  run scan "$card" --dir CLIPS --json --jobs 3
  if command -v python3 >/dev/null; then
    python3 -c 'import json, sys
records = [json.loads(line) for line in sys.stdin]
assert [r["type"] for r in records] == ["volume", "directory"] + ["entry"] * 3, records' <"$work/out" ||
      report "scan --json: $(cat "$work/out")"
  fi

  # A link that reaches nothing is listed as a link and is no failure, as
  # find lists it; a walk that follows links fails on it, as find -L does.
  ln -s "$work/nothing" "$card/CLIPS/LOST.MXF"
  local follow code message
  while IFS='|' read -r follow code message; do
    # shellcheck disable=SC2086
    run scan "$card" --dir CLIPS $follow
    [ $status -eq "$code" ] && grep -q "^CLIP0003.MXF	" "$work/out" &&
      grep -q "^LOST.MXF	symlink	-	-	" "$work/out" && [ "$(cat "$work/err")" = "$message" ] ||
      report "scan $follow with a dangling link"
  done <<CASES
|0|
--follow|1|keoutil: scan: $card/CLIPS/LOST.MXF: dangling link (No such file or directory)
CASES
  fails 1 "^keoutil: scan: $card/NOWHERE: no such directory below the root \\(KEO_E_DIR_NOT_FOUND\\)\$" \
    scan "$card" --dir NOWHERE
  fails 1 "^keoutil: scan: $work/no-such-card/: No such file or directory \\(KEO_E_DIR_NOT_FOUND\\)\$" \
    scan "$work/no-such-card"
  fails 2 "$usage" scan
  fails 2 "$usage" scan "$card" --jobs 0
}

if ! declare -F "section_$section" >/dev/null; then
  echo "keoutil-test.sh: no section '$section'" >&2
  exit 2
fi
"section_$section"
[ $failures -eq 0 ]
