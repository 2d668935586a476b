# bash completion for tarvel                                 -*- shell-script -*-
# Installed as share/bash-completion/completions/tarvel, where the completion
# framework loads it the first time tarvel is completed. It also works when
# sourced on its own, with plain compgen in place of the framework's helpers.

_tarvel_long_options='--backup --backup= --compare --context --context= --directory
  --group= --mode= --no-target-directory --owner= --preserve-timestamps
  --preserve-context --strip --strip-program= --suffix= --target-directory=
  --verbose --atomic --destdir= --metalog= --sync --unprivileged --help
  --version'
_tarvel_short_options='-b -c -C -d -D -g -m -o -p -s -S -t -T -v -Z'
_tarvel_backup_methods='none off simple never existing nil numbered t'

# Fill COMPREPLY with the words of LIST that start with CUR.
_tarvel_words() {
  local IFS=$' \t\n'
  COMPREPLY=($(compgen -W "$1" -- "$2"))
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

_tarvel() {
  local cur prev words cword split=false
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${words[cword]}
    prev=${words[cword - 1]}
    # The shell splits "--backup=nu" at "=" into three words; put the option
    # name back into PREV and the value into CUR.
    if [[ $cur == = ]]; then
      cur=
      split=true
    elif [[ $prev == = && cword -ge 2 ]]; then
      prev=${words[cword - 2]}
      split=true
    elif [[ $cur == --*=* ]]; then
      prev=${cur%%=*}
      cur=${cur#*=}
      split=true
    fi
  fi

  case $prev in
    --backup)
      # "--backup METHOD" would make METHOD an operand; only "=" attaches it.
      if [[ $split == true ]]; then
        _tarvel_words "$_tarvel_backup_methods" "$cur"
        return
      fi
      ;;
    -o | --owner)
      local IFS=$'\n'
      COMPREPLY=($(compgen -u -- "$cur"))
      return
      ;;
    -g | --group)
      local IFS=$'\n'
      COMPREPLY=($(compgen -g -- "$cur"))
      return
      ;;
    -t | --target-directory | --destdir)
      _tarvel_files yes "$cur"
      return
      ;;
    --metalog)
      _tarvel_files no "$cur"
      return
      ;;
    --strip-program)
      local IFS=$'\n'
      COMPREPLY=($(compgen -c -- "$cur"))
      return
      ;;
    -m | --mode | -S | --suffix)
      # A mode or a suffix: nothing sensible to offer.
      return
      ;;
    --context)
      [[ $split == true ]] && return
      ;;
  esac

  if [[ $cur == -* ]]; then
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

  # With -d every operand is a directory to create. In a cluster of short
  # options, the letters after one that takes an argument are that argument.
  local word letter i only_dirs=no
  for word in "${words[@]:1:cword-1}"; do
    [[ $word == -- ]] && break
    if [[ $word == --directory ]]; then
      only_dirs=yes
    elif [[ $word == -[!-]* ]]; then
      for ((i = 1; i < ${#word}; i++)); do
        letter=${word:i:1}
        [[ $letter == d ]] && only_dirs=yes
        [[ $letter == [gmotS] ]] && break
      done
    fi
  done
  _tarvel_files $only_dirs "$cur"
} &&
  complete -F _tarvel tarvel

# ex: filetype=sh
