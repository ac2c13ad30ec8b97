# Tavik's zsh integration (login shells).
ZDOTDIR=$USER_ZDOTDIR
if [[ -f "$USER_ZDOTDIR/.zprofile" ]]; then
  source "$USER_ZDOTDIR/.zprofile"
  USER_ZDOTDIR=${ZDOTDIR:-$HOME}
fi
ZDOTDIR=$__TAVIK_ZDOTDIR
