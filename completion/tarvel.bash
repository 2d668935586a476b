# bash completion for tarvel                                 -*- shell-script -*-
# Installed as share/bash-completion/completions/tarvel, where the completion
# framework loads it the first time tarvel is completed. It also works when
# sourced on its own, with plain compgen in place of the framework's helpers.

_tarvel_long_options='--backup --backup= --compare --context --context= --directory
  --group= --mode= --no-target-directory --owner= --preserve-timestamps
  --preserve-context --strip --strip-program= --suffix= --target-directory=
  --verbose --atomic --destdir= --link= --metalog= --sync --unprivileged
  --user-database= --help --version'
_tarvel_short_options='-b -c -C -d -D -g -m -o -p -s -S -t -T -v -Z'
# The long options by name, and those that take the next word as their
# argument when it is not attached with "=".
_tarvel_long_names='backup compare context directory group mode no-target-directory
  owner preserve-timestamps preserve-context strip strip-program suffix
  target-directory verbose atomic destdir link metalog sync unprivileged user-database
  help version'
_tarvel_with_argument='group mode owner strip-program suffix target-directory destdir
  link metalog user-database'
_tarvel_backup_methods='none off simple never existing nil numbered t'
_tarvel_modes='644 755 600 700 640 750 4755'
_tarvel_link_kinds='symbolic relative hard'

# Fill COMPREPLY with the words of LIST that start with CUR.
_tarvel_words() {
  local IFS=$' \t\n'
  COMPREPLY=($(compgen -W "$1" -- "$2"))
}

# Print the long option name (without "--") that WORD stands for, as the
# program reads it: a name given in full, or the only name that WORD begins;
# nothing for an ambiguous or unknown WORD. Anything from "=" on is ignored.
_tarvel_long_name() {
  local word=${1#--} name match= count=0 IFS=$' \t\n'
  word=${word%%=*}
  [[ -n $word ]] || return
  for name in $_tarvel_long_names; do
    if [[ $name == "$word" ]]; then
      printf '%s\n' "$name"
      return
    fi
    if [[ $name == "$word"* ]]; then
      match=$name
      count=$((count + 1))
    fi
  done
  [[ $count -eq 1 ]] && printf '%s\n' "$match"
}

# Directories (only) or files and directories that start with CUR.
_tarvel_files() {
  local only_dirs=$1 cur=$2
  if declare -F _filedir >/dev/null; then
    if [[ $only_dirs == yes ]]; then
      _filedir -d
    else
      _filedir
    fi
    return
  fi
  local IFS=$'\n'
  if [[ $only_dirs == yes ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  compopt -o filenames 2>/dev/null
}

# The programs along PATH whose names start with CUR, each once: the strip
# program is run as a command, so shell builtins, functions and aliases are
# no candidates, and a directory that is on PATH twice adds nothing.
_tarvel_commands() {
  local name IFS=$'\n'
  local -A seen=()
  COMPREPLY=()
  for name in $(compgen -c -- "$1"); do
    [[ -n ${seen[$name]-} ]] && continue
    seen[$name]=1
    type -P -- "$name" >/dev/null 2>&1 && COMPREPLY+=("$name")
  done
}

# Fill COMPREPLY with the arguments of OPTION (-o, --owner, ...) that start
# with VALUE, each preceded by PREFIX: the option cluster, when the argument
# is attached to it (-oro, -vm7).
_tarvel_argument() {
  local option=$1 value=$2 prefix=$3 IFS=$'\n' i
  case $option in
    -o | --owner) COMPREPLY=($(compgen -u -- "$value")) ;;
    -g | --group) COMPREPLY=($(compgen -g -- "$value")) ;;
    -m | --mode) _tarvel_words "$_tarvel_modes" "$value" ;;
    --link) _tarvel_words "$_tarvel_link_kinds" "$value" ;;
    -t | --target-directory | --destdir | --user-database)
      if [[ -z $prefix ]]; then
        _tarvel_files yes "$value"
        return
      fi
      COMPREPLY=($(compgen -d -- "$value"))
      for i in "${!COMPREPLY[@]}"; do
        COMPREPLY[i]+=/
      done
      compopt -o filenames -o nospace 2>/dev/null
      ;;
    --metalog)
      _tarvel_files no "$value"
      return
      ;;
    --strip-program)
      if [[ $value == */* ]]; then
        _tarvel_files no "$value"
      else
        _tarvel_commands "$value"
      fi
      return
      ;;
    *) COMPREPLY=() ;; # a suffix: nothing sensible to offer
  esac
  for i in "${!COMPREPLY[@]}"; do
    COMPREPLY[i]=$prefix${COMPREPLY[i]}
  done
}

_tarvel() {
  local cur prev words cword split=false
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    # The shell splits "--backup=nu" at "=" into three words; join them
    # again, as the framework does.
    local j
    words=()
    cword=0
    for ((j = 0; j < ${#COMP_WORDS[@]}; j++)); do
      if ((j > 0)) && [[ ${COMP_WORDS[j]} == = || ${COMP_WORDS[j - 1]} == = ]]; then
        words[${#words[@]} - 1]+=${COMP_WORDS[j]}
      else
        words+=("${COMP_WORDS[j]}")
      fi
      ((j == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
    cur=${words[cword]}
    prev=${words[cword - 1]}
    if [[ $cur == --*=* ]]; then
      prev=${cur%%=*}
      cur=${cur#*=}
      split=true
    fi
  fi

  # The words before the one completed: whether "--" has ended the options,
  # whether -d makes every operand a directory, and which option, if any,
  # takes the word completed as its argument. In a cluster of short options
  # the letters after one that takes an argument are that argument.
  local i k word name letter pending= only_dirs=no ended=no
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    if [[ -n $pending ]]; then
      pending=
      continue
    fi
    name=
    case $word in
      --)
        ended=yes
        break
        ;;
      --*=*) name=$(_tarvel_long_name "$word") ;;
      --?*)
        name=$(_tarvel_long_name "$word")
        [[ -n $name && " $_tarvel_with_argument " == *[[:space:]]"$name"[[:space:]]* ]] &&
          pending=--$name
        ;;
      -?*)
        for ((k = 1; k < ${#word}; k++)); do
          letter=${word:k:1}
          [[ $letter == d ]] && only_dirs=yes
          if [[ $letter == [gmotS] ]]; then
            ((k == ${#word} - 1)) && pending=-$letter
            break
          fi
        done
        ;;
    esac
    [[ $name == directory ]] && only_dirs=yes
  done

  if [[ $ended == no ]]; then
    if [[ -n $pending ]]; then
      _tarvel_argument "$pending" "$cur" ""
      return
    fi
    if [[ $split == true ]]; then
      name=$(_tarvel_long_name "$prev")
      case $name in
        # Only "=" attaches the optional argument of --backup and --context.
        backup) _tarvel_words "$_tarvel_backup_methods" "$cur" ;;
        context | '') ;;
        *) _tarvel_argument "--$name" "$cur" "" ;;
      esac
      return
    fi
    if [[ $cur == -* ]]; then
      if [[ $cur == -[!-]* ]]; then
        for ((k = 1; k < ${#cur}; k++)); do
          letter=${cur:k:1}
          if [[ $letter == [gmotS] ]]; then
            if ((k < ${#cur} - 1)); then
              _tarvel_argument "-$letter" "${cur:k+1}" "${cur:0:k+1}"
              return
            fi
            break
          fi
        done
      fi
      if [[ $cur == --* ]]; then
        _tarvel_words "$_tarvel_long_options" "$cur"
      else
        _tarvel_words "$_tarvel_short_options $_tarvel_long_options" "$cur"
      fi
      # An option that takes its argument after "=" must not get a space.
      if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
      fi
      return
    fi
  fi

  _tarvel_files $only_dirs "$cur"
} &&
  complete -F _tarvel tarvel

# ex: filetype=sh
