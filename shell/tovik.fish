# tovikcd: tovik, and then the shell stands in the directory tovik last
# browsed, as a DOS machine would. For fish; put this file in
# ~/.config/fish/functions/tovikcd.fish, or source it from config.fish.
function tovikcd --description 'Browse with tovik, then change to the directory it last showed'
    set -l last (mktemp -t tovik-last-dir.XXXXXX); or return
    command tovik --last-dir $last $argv
    set -l exit_status $status
    set -l directory (string collect < $last 2>/dev/null)
    rm -f -- $last
    if test -n "$directory" -a -d "$directory" -a "$directory" != "$PWD"
        cd -- $directory; or return
    end
    return $exit_status
end
