# Bash completion of kordpq: subcommands, their options, queue names (asked
# of the daemon, quietly and briefly), files where a subcommand takes files.
_kordpq_queues() {
  local node=()
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == --node && $((i + 1)) -lt COMP_CWORD ]]; then
      node=(--node "${COMP_WORDS[i + 1]}")
    fi
  done
  kordpq "${node[@]}" --timeout 2 --json queues 2>/dev/null |
    sed -n 's/.*"name":"\([^"]*\)".*/\1/p'
}

_kordpq() {
  local cur prev words cword
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="submit queues queue jobs history connections modify move delete purge add-queue modify-queue
    delete-queue filter hold set-outdir set-msgln start stop kill release resume shutdown plot preview serve convert"
  local global="--node --timeout --json --help --version"

  # The subcommand and how many of its arguments precede the current word.
  local cmd="" nargs=0 i w
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    case $w in
      --node | --timeout) ((i++)) ;;
      -*) ;;
      *)
        if [[ -z $cmd ]]; then cmd=$w; else ((nargs++)); fi
        ;;
    esac
  done

  case $prev in
    --node | --timeout | --name | --text | --copies | --priority | --media | --level | --job | --dpi | --listen | --refresh | -n | --lines)
      return ;;
    -o | --output | --cache | --despooler)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --example)
      COMPREPLY=($(compgen -W "simple drawing multipage banner palette shade_metric shade_smooth shade_sphere" -- "$cur"))
      return ;;
    --state)
      COMPREPLY=($(compgen -W "hold release" -- "$cur"))
      return ;;
    --how)
      COMPREPLY=($(compgen -W "go finish abort" -- "$cur"))
      return ;;
  esac

  if [[ -z $cmd ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$global" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  local opts=""
  case $cmd in
    submit) opts="--name --text --copies --priority --media --hold --wait --raw" ;;
    modify) opts="--name --media --copies --priority --state" ;;
    filter) opts="--name --job --media --priority" ;;
    hold) opts="--off" ;;
    history) opts="-n --lines" ;;
    stop) opts="--after-job --level" ;;
    resume) opts="--how" ;;
    plot) opts="--example -o --output" ;;
    convert) opts="-o --output" ;;
    preview) opts="-o --output --dpi" ;;
    serve) opts="--listen --cache --despooler --refresh" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts --help --json --node --timeout" -- "$cur"))
    return
  fi

  case $cmd in
    submit)
      if ((nargs == 0)); then
        COMPREPLY=($(compgen -W "$(_kordpq_queues)" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi ;;
    queue | jobs | history | purge | delete-queue | filter | hold | start | stop | kill | release | resume | modify-queue)
      ((nargs == 0)) && COMPREPLY=($(compgen -W "$(_kordpq_queues)" -- "$cur")) ;;
    modify | delete)
      ((nargs == 0)) && COMPREPLY=($(compgen -W "$(_kordpq_queues)" -- "$cur")) ;;
    move)
      ((nargs == 0 || nargs == 2)) && COMPREPLY=($(compgen -W "$(_kordpq_queues)" -- "$cur")) ;;
    plot | preview | convert | set-outdir)
      COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
}
complete -o filenames -F _kordpq kordpq
