# Tavik's zsh integration: zsh finds this folder through ZDOTDIR. The user's
# own file runs with their ZDOTDIR, then ours is put back so zsh goes on
# reading this folder.
ZDOTDIR=$USER_ZDOTDIR
if [[ -f "$USER_ZDOTDIR/.zshenv" ]]; then
  source "$USER_ZDOTDIR/.zshenv"
fi
ZDOTDIR=$__TAVIK_ZDOTDIR
