# Tavik's fish integration, read from a vendor_conf.d folder on XDG_DATA_DIRS.
if status is-interactive
    function __tavik_cwd --on-variable PWD
        # Percent-encoded: the terminal percent-decodes the folder.
        printf '\e]7;file://%s%s\a' $hostname (string escape --style=url -- "$PWD")
    end

    function __tavik_preexec --on-event fish_preexec
        printf '\e]633;C\a'
        printf '\e]633;E;%s\a' "$argv[1]"
    end

    function __tavik_precmd --on-event fish_prompt
        printf '\e]633;D;%s\a' $status
    end

    printf '\e]633;P;pid=%s\a' $fish_pid
    __tavik_cwd
end
