# Tavik's bash integration. bash runs this file in place of ~/.bashrc
# (--rcfile), so the user's own file is read first.
if [ -n "${TAVIK_USER_BASHRC-}" ] && [ -f "$TAVIK_USER_BASHRC" ]; then
  . "$TAVIK_USER_BASHRC"
fi

if [[ $- == *i* ]]; then
  # 1 only between the prompt and the end of the user's command line: the
  # DEBUG trap also fires for start-up lines and for the prompt's own
  # PROMPT_COMMAND entries, which are not the user's commands.
  __tavik_ready=0
  # Set once a user's command was reported since the last prompt.
  __tavik_ran=0
  # The DEBUG trap the user had (or set later); ours runs it after itself.
  __tavik_user_debug=

  __tavik_cwd() {
    printf '\e]7;file://%s%s\a' "$HOSTNAME" "$PWD"
  }

  __tavik_set_status() {
    return "$1"
  }

  __tavik_preexec() {
    local __tavik_status=$?
    # Commands of our own functions (a trap set inside one fires there) are
    # not the user's.
    if [[ $__tavik_ready == 1 && -z ${COMP_LINE-} && $BASH_COMMAND != __tavik_precmd* &&
          ${FUNCNAME[1]-} != __tavik_* ]]; then
      __tavik_ran=1
      printf '\e]633;E;%s\a' "$BASH_COMMAND"
    fi
    if [[ -n $__tavik_user_debug ]]; then
      __tavik_set_status "$__tavik_status"
      eval "$__tavik_user_debug"
      return
    fi
    return 0
  }

  # Keeps our DEBUG trap in place and remembers any other one to chain it.
  # Given the output of `trap -p DEBUG`, which only shows the trap outside
  # functions.
  __tavik_install_trap() {
    local t=$1
    [[ $t == "trap -- '__tavik_preexec' DEBUG" ]] && return 0
    t=${t#"trap -- '"}
    t=${t%"' DEBUG"}
    __tavik_user_debug=${t//"'\\''"/"'"}
    trap '__tavik_preexec' DEBUG
  }

  __tavik_precmd() {
    local __tavik_status=$?
    __tavik_ready=0
    if [[ $__tavik_ran == 1 ]]; then
      __tavik_ran=0
      printf '\e]633;D;%s\a' "$__tavik_status"
    fi
    __tavik_cwd
    return "$__tavik_status"
  }

  # The last entry of PROMPT_COMMAND, given the DEBUG trap of that moment (a
  # trap the user set at the prompt is chained from then on).
  __tavik_prompt_ready() {
    local __tavik_status=$?
    __tavik_install_trap "$1"
    __tavik_ready=1
    return "$__tavik_status"
  }

  if [[ "$(declare -p PROMPT_COMMAND 2>/dev/null)" == "declare -a"* ]]; then
    PROMPT_COMMAND=(__tavik_precmd "${PROMPT_COMMAND[@]}" '__tavik_prompt_ready "$(trap -p DEBUG)"')
  elif [[ -n ${PROMPT_COMMAND-} ]]; then
    PROMPT_COMMAND=$'__tavik_precmd\n'"$PROMPT_COMMAND"$'\n__tavik_prompt_ready "$(trap -p DEBUG)"'
  else
    PROMPT_COMMAND=$'__tavik_precmd\n__tavik_prompt_ready "$(trap -p DEBUG)"'
  fi

  __tavik_install_trap "$(trap -p DEBUG)"
  printf '\e]633;P;pid=%s\a' "$$"
  __tavik_cwd
fi
