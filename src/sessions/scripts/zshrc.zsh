# Tavik's zsh integration: the user's .zshrc first, then the reports.
ZDOTDIR=$USER_ZDOTDIR
if [[ -f "$USER_ZDOTDIR/.zshrc" ]]; then
  source "$USER_ZDOTDIR/.zshrc"
  USER_ZDOTDIR=${ZDOTDIR:-$HOME}
fi

if [[ -o interactive ]]; then
  autoload -Uz add-zsh-hook 2>/dev/null

  # Percent-encodes what the terminal percent-decodes ("%") and the control
  # characters that would end the report early.
  __tavik_cwd() {
    local p=${PWD//\%/%25}
    if [[ $p == *[[:cntrl:]]* ]]; then
      local out= c
      for c in ${(s::)p}; do
        [[ $c == [[:cntrl:]] ]] && printf -v c '%%%02X' "'$c"
        out+=$c
      done
      p=$out
    fi
    printf '\e]7;file://%s%s\a' "$HOST" "$p"
  }

  __tavik_preexec() {
    printf '\e]633;C\a'
    printf '\e]633;E;%s\a' "$1"
  }

  __tavik_precmd() {
    local __tavik_status=$?
    printf '\e]633;D;%s\a' "$__tavik_status"
    __tavik_cwd
    return $__tavik_status
  }

  if (( $+functions[add-zsh-hook] )); then
    add-zsh-hook chpwd __tavik_cwd
    add-zsh-hook preexec __tavik_preexec
    add-zsh-hook precmd __tavik_precmd
    # The end report must see the command's own status, before any other
    # precmd hook has run.
    precmd_functions=(__tavik_precmd ${precmd_functions:#__tavik_precmd})
  fi

  printf '\e]633;P;pid=%d\a' $$
  __tavik_cwd
fi

# The user's later files and child shells see their own folder.
ZDOTDIR=$USER_ZDOTDIR
