# Tavik's bash integration. bash runs this file in place of ~/.bashrc
# (--rcfile), so the user's own file is read first.
if [ -n "${TAVIK_USER_BASHRC-}" ] && [ -f "$TAVIK_USER_BASHRC" ]; then
  . "$TAVIK_USER_BASHRC"
fi

if [[ $- == *i* ]]; then
  __tavik_rc_u=$_
  # A DEBUG trap of the user's file must not see our start-up lines.
  __tavik_rc_trap=$(trap -p DEBUG)
  trap - DEBUG
  # The number of the command line bash has read (set from PS0, which bash
  # expands only for a line the user entered), 0 once the prompt's hooks have
  # started: the DEBUG trap also fires for start-up lines, for the prompt's
  # own PROMPT_COMMAND entries and for PS1, which are not the user's commands.
  __tavik_line=0
  __tavik_cur=0         # the line the trap last saw
  __tavik_ran=0         # a command of that line was reported
  __tavik_fires=0       # trap runs in that line
  __tavik_last=         # the command line last reported in it
  __tavik_cmds=$'\n'    # every command line reported in it, one a line
  __tavik_user_debug=   # the DEBUG trap the user had (or set later); ours runs it
  __tavik_dropped=0     # our trap stood aside for the rest of a long line
  __tavik_seen=0        # our trap ran for this prompt's first entry
  __tavik_recheck=0     # the DEBUG trap must be read again at the top level
  # __tavik_u: $_ as the user's command left it
  __tavik_status=0
  __tavik_ps=(0)
  __tavik_null=
  __tavik_ps0='${__tavik_null:__tavik_line=\#:0}'
  # A loop typed at the prompt: once a command comes round again, or after
  # this many trap runs in one line, our trap stands aside until the next
  # prompt (the line's end is still reported).
  __tavik_max_fires=32
  # The trap keeps $_: its last simple command is given the user's value.
  __tavik_trap='__tavik_preexec "$_" || { trap -- "${__tavik_user_debug:--}" DEBUG; : "$__tavik_u"; }'
  __tavik_entry='__tavik_precmd "$_"'

  # Percent-encodes what the terminal percent-decodes ("%") and the control
  # characters that would end the report early.
  __tavik_cwd() {
    local p=${PWD//%/%25}
    if [[ $p == *[[:cntrl:]]* ]]; then
      local out= c i
      for ((i = 0; i < ${#p}; i++)); do
        c=${p:i:1}
        [[ $c == [[:cntrl:]] ]] && printf -v c '%%%02X' "'$c"
        out+=$c
      done
      p=$out
    fi
    printf '\e]7;file://%s%s\a' "$HOSTNAME" "$p"
  }

  __tavik_st() {
    return "$1"
  }

  # The end of a line: its end report (when a command of it was reported)
  # and the folder.
  __tavik_end() {
    [[ $__tavik_ran == 1 ]] && printf '\e]633;D;%s\a' "$1"
    __tavik_ran=0 __tavik_fires=0 __tavik_last= __tavik_cmds=$'\n'
    __tavik_cwd
    [[ ${PS0-} == *"$__tavik_ps0"* ]] || PS0=${PS0-}$__tavik_ps0
  }

  # Puts our entries first in PROMPT_COMMAND again, where the user's own
  # entries were put before them or replaced them.
  __tavik_wrap_prompt() {
    local __tavik_pc __tavik_i
    if [[ -v PROMPT_COMMAND && ${PROMPT_COMMAND@a} == *a* ]]; then
      __tavik_pc=()
      for __tavik_i in "${PROMPT_COMMAND[@]}"; do
        __tavik_i=${__tavik_i//"$__tavik_head"$'\n'/}
        __tavik_i=${__tavik_i//"$__tavik_head"/}
        [[ -n $__tavik_i ]] && __tavik_pc+=("$__tavik_i")
      done
      PROMPT_COMMAND=("$__tavik_head" "${__tavik_pc[@]}")
    else
      __tavik_pc=${PROMPT_COMMAND-}
      __tavik_pc=${__tavik_pc//"$__tavik_head"$'\n'/}
      __tavik_pc=${__tavik_pc//"$__tavik_head"/}
      PROMPT_COMMAND=$__tavik_head${__tavik_pc:+$'\n'$__tavik_pc}
    fi
  }

  __tavik_preexec() {
    local __tavik_s=$?
    __tavik_u=$1
    if [[ $__tavik_line != 0 ]]; then
      if ((!BASH_SUBSHELL)); then
        if [[ $BASH_COMMAND == "$__tavik_entry" ]]; then
          __tavik_line=0 __tavik_seen=1
          return 0
        fi
        if [[ $__tavik_line != "$__tavik_cur" ]]; then
          # A new line while the last one's end was never reported: the
          # prompt ran none of our entries (an emptied PROMPT_COMMAND).
          [[ $__tavik_ran == 1 ]] && __tavik_end "$__tavik_s"
          __tavik_cur=$__tavik_line __tavik_ran=0 __tavik_fires=0 __tavik_last= __tavik_cmds=$'\n'
        fi
        if [[ ${PROMPT_COMMAND-} != "$__tavik_head"* ]]; then
          local __tavik_pc="${PROMPT_COMMAND[*]-}"
          __tavik_wrap_prompt
          if [[ -n $__tavik_pc && $__tavik_pc == *"$BASH_COMMAND"* ]]; then
            # The prompt's own entries have started, before ours.
            __tavik_line=0
            __tavik_end "$__tavik_s"
            __tavik_chain "$__tavik_s"
            return 0
          fi
        fi
      elif [[ $__tavik_ran != 1 ]]; then
        # A subshell (functrace) of a line none of whose commands was
        # reported, e.g. PS0's command substitutions.
        __tavik_chain "$__tavik_s"
        return 0
      fi
      # A command of this line met again after another one: a loop.
      if ((++__tavik_fires > __tavik_max_fires)) ||
         [[ $BASH_COMMAND != "$__tavik_last" && $__tavik_cmds == *$'\n'"$BASH_COMMAND"$'\n'* ]]; then
        __tavik_dropped=1
        __tavik_chain "$__tavik_s"
        return 1
      fi
      # Commands of our own functions (a trap set inside one fires there) and
      # of completion are not the user's.
      if [[ -z ${COMP_LINE-} && ${FUNCNAME[1]-} != __tavik_* && $BASH_COMMAND != "$__tavik_last" ]]; then
        __tavik_ran=1 __tavik_last=$BASH_COMMAND __tavik_cmds+=$BASH_COMMAND$'\n'
        printf '\e]633;E;%s\a' "$BASH_COMMAND"
      fi
    elif [[ $BASH_COMMAND == "$__tavik_entry" ]]; then
      __tavik_seen=1
      return 0
    elif [[ $BASH_COMMAND == *__tavik_* ]]; then
      # Our own prompt entries: the user's trap would not have seen them.
      return 0
    fi
    __tavik_chain "$__tavik_s"
    return 0
  }

  # Runs the user's DEBUG trap with the status and $_ it would have seen.
  __tavik_chain() {
    [[ -n $__tavik_user_debug ]] || return 0
    __tavik_st "$1" "$__tavik_u"
    eval "$__tavik_user_debug"
  }

  # Keeps our DEBUG trap in place and remembers any other one to chain it.
  # Given the output of `trap -p DEBUG`, which only shows the trap outside
  # functions.
  __tavik_install_trap() {
    local t=$1
    __tavik_recheck=0 __tavik_dropped=0
    [[ $t == "trap -- '${__tavik_trap//"'"/"'\\''"}' DEBUG" ]] && return 0
    t=${t#"trap -- '"}
    t=${t%"' DEBUG"}
    __tavik_user_debug=${t//"'\\''"/"'"}
    trap -- "$__tavik_trap" DEBUG
  }

  # The prompt's first entry: keeps the line's status, PIPESTATUS and $_ for
  # the entries and the PS1 after it (the next entries put them back).
  __tavik_precmd() {
    local __tavik_s=$? __tavik_p=("${PIPESTATUS[@]}")
    __tavik_u=$1 __tavik_status=$__tavik_s __tavik_ps=("${__tavik_p[@]}")
    __tavik_line=0
    __tavik_end "$__tavik_s"
    [[ $__tavik_seen == 1 && $__tavik_dropped == 0 ]] || __tavik_recheck=1
    __tavik_seen=0
    return "$__tavik_s"
  }

  # Puts back the line's status and PIPESTATUS, which only a pipeline of as
  # many commands run at the top level can set, and $_.
  __tavik_restore='case ${#__tavik_ps[@]} in'
  for ((__tavik_n = 2; __tavik_n <= 8; __tavik_n++)); do
    __tavik_arm=
    for ((__tavik_i = 0; __tavik_i < __tavik_n; __tavik_i++)); do
      __tavik_arm+="${__tavik_arm:+ | }__tavik_st \"\${__tavik_ps[$__tavik_i]}\""
    done
    __tavik_restore+=" $__tavik_n) : \"\$__tavik_u\"; $__tavik_arm;;"
  done
  __tavik_restore+=' *) __tavik_st "$__tavik_status" "$__tavik_u";; esac'
  unset __tavik_n __tavik_i __tavik_arm
  __tavik_head=$__tavik_entry$'\n(( __tavik_recheck )) && __tavik_install_trap "$(trap -p DEBUG)"\n'$__tavik_restore

  __tavik_wrap_prompt
  PS0=${PS0-}$__tavik_ps0
  printf '\e]633;P;pid=%s\a' "$$"
  __tavik_cwd
  __tavik_install_trap "$__tavik_rc_trap"
  unset __tavik_rc_trap
  : "$__tavik_rc_u"
fi
