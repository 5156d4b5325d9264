# tovikcd: tovik, and then the shell stands in the directory tovik last
# browsed, as a DOS machine would. For bash; source this file from ~/.bashrc.
tovikcd() {
    local last status directory
    last=$(mktemp -t tovik-last-dir.XXXXXX) || return
    command tovik --last-dir "$last" "$@"
    status=$?
    directory=$(cat -- "$last" 2>/dev/null)
    rm -f -- "$last"
    if [ -n "$directory" ] && [ -d "$directory" ] && [ "$directory" != "$PWD" ]; then
        cd -- "$directory" || return
    fi
    return "$status"
}
