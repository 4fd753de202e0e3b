# Bash completion for keoutil. The subcommands and options are read from the
# program's own help, so the completion never falls behind the program.

# Options of the help text on standard input, one a line, with the value
# each takes: "--fps UINT", "--kind TEXT:{full,short}", "--json".
_keoutil_options() {
  sed -n 's/^  \(-[A-Za-z0-9],\)\{0,1\}\(--[a-z0-9-]*\)\( [A-Z][^ ]*\)\{0,1\}.*/\2\3/p'
}

# The subcommands a help text lists.
_keoutil_subcommands() {
  sed -n '/^Subcommands:/,$s/^  \([a-z0-9]*\) .*/\1/p'
}

_keoutil() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]} i
  # The words that name the command, "mhl verify" included.
  local -a command=()
  local top help inner
  top=$("$program" --help 2>/dev/null)
  help=$top
  inner=$(_keoutil_subcommands <<<"$help")
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --log-folder) ((i++)) ;;
      -*) ;;
      *)
        grep -qx -- "${COMP_WORDS[i]}" <<<"$inner" || break
        command+=("${COMP_WORDS[i]}")
        help=$("$program" "${command[@]}" --help 2>/dev/null)
        inner=$(_keoutil_subcommands <<<"$help")
        ;;
    esac
  done

  local options value
  options=$(_keoutil_options <<<"$top")
  if [ ${#command[@]} -gt 0 ]; then
    options+=$'\n'$(_keoutil_options <<<"$help")
  fi

  # The value of an option: its choices (for a LIST, the item after the last
  # comma), a folder, a file, or nothing to offer.
  value=$(sed -n "s/^${prev//-/\\-} //p" <<<"$options" | head -n 1)
  if [[ $prev == -* && -n $value ]]; then
    case $value in
      *:'{'*'}')
        local choices=${value#*:\{} head=""
        choices=${choices%%\}*}
        if [[ $value == LIST:* && $cur == *,* ]]; then
          head=${cur%,*},
        fi
        mapfile -t COMPREPLY < <(compgen -P "$head" -W "${choices//,/ }" -- "${cur##*,}")
        # A list goes on after a comma.
        [[ $value == LIST:* ]] && compopt -o nospace 2>/dev/null
        ;;
      DIR*) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
      TEXT* | FILE* | PATH*) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
      *) COMPREPLY=() ;;
    esac
    return
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(cut -d' ' -f1 <<<"$options")" -- "$cur")
  elif [ -n "$inner" ]; then
    mapfile -t COMPREPLY < <(compgen -W "$inner" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -o filenames -F _keoutil keoutil
