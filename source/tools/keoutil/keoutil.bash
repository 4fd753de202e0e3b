# Bash completion for keoutil. The subcommands and options are read from the
# program's own help, so the completion never falls behind the program.

# Options of the help text on standard input, one a line, with the value
# each takes: "--fps UINT", "--kind TEXT:{full,short}", "--json".
_keoutil_options() {
  sed -n 's/^  \(-[A-Za-z0-9],\)\{0,1\}\(--[a-z0-9-]*\)\( [A-Z][^ ]*\)\{0,1\}.*/\2\3/p'
}

_keoutil() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]} command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --log-folder) ((i++)) ;;
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done

  local help options value
  help=$("$program" --help 2>/dev/null)
  options=$(_keoutil_options <<<"$help")
  if [ -n "$command" ]; then
    options+=$'\n'$("$program" "$command" --help 2>/dev/null | _keoutil_options)
  fi

  # The value of an option: its choices, a folder, a file, or nothing to offer.
  value=$(sed -n "s/^${prev//-/\\-} //p" <<<"$options" | head -n 1)
  if [[ $prev == -* && -n $value ]]; then
    case $value in
      *:'{'*'}')
        local choices=${value#*:\{}
        choices=${choices%%\}*}
        mapfile -t COMPREPLY < <(compgen -W "${choices//,/ }" -- "$cur")
        ;;
      DIR*) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
      TEXT* | FILE*) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
      *) COMPREPLY=() ;;
    esac
    return
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(cut -d' ' -f1 <<<"$options")" -- "$cur")
  elif [ -z "$command" ]; then
    mapfile -t COMPREPLY < <(compgen -W "$(sed -n '/^Subcommands:/,$s/^  \([a-z0-9]*\) .*/\1/p' <<<"$help")" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -o filenames -F _keoutil keoutil
