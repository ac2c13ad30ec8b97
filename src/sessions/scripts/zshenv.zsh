# Tavik's zsh integration: zsh finds this folder through ZDOTDIR. The user's
# own file runs with their ZDOTDIR, then ours is put back so zsh goes on
# reading this folder. A ZDOTDIR the user's file sets (~/.config/zsh) is
# where their other files are read from.
ZDOTDIR=$USER_ZDOTDIR
if [[ -f "$USER_ZDOTDIR/.zshenv" ]]; then
  source "$USER_ZDOTDIR/.zshenv"
  USER_ZDOTDIR=${ZDOTDIR:-$HOME}
fi
ZDOTDIR=$__TAVIK_ZDOTDIR
