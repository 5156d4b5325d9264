# tovikcd: tovik, and then the shell stands in the directory tovik last
# browsed, as a DOS machine would. For zsh; source this file from ~/.zshrc.
tovikcd() {
    local last directory
    local -i exit_status
    last=$(mktemp -t tovik-last-dir.XXXXXX) || return
    command tovik --last-dir "$last" "$@"
    exit_status=$?
    directory=$(cat -- "$last" 2>/dev/null)
    rm -f -- "$last"
    if [[ -n $directory && -d $directory && $directory != $PWD ]]; then
        cd -- "$directory" || return
    fi
    return $exit_status
}
