# bash completion of the inetcall command-line client: its commands, each command's actions and
# options, and file names where an option or an action takes a file.

_inetcall() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
    local commands="ftp mail pop3 telnet resolve ping open message --help --version"
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "$commands" -- "$current"))
        return
    fi
    local tls="--tls --tls-implicit --cacert --server-name --insecure" family="--ipv4 --ipv6"
    local options actions="" at=3  # ftp and pop3 take the action after the host
    case ${COMP_WORDS[1]} in
        ftp)
            options="--user --password-file --netrc-file --passive --active --ascii --long --continue --port $tls $family --receive --timeout
                     --verbose --quiet --help"
            actions="ls pwd mkdir rmdir rm mv get put raw" ;;
        mail)
            options="--server --port --from --to --cc --bcc --reply-to --header --html-file --to-accepted --subject
                     --body-file --attach --charset $tls $family --user --password-file --netrc-file --timeout --verbose --quiet --help"
            actions="send" at=2 ;;
        pop3)
            options="--user --password-file --netrc-file --port $tls $family --timeout --verbose --field --text --save-attachments --force --quiet --help"
            actions="list get headers delete" ;;
        telnet) options="--script --line-end --password-file --netrc-file --timeout $family --help" ;;
        ping) options="--timeout --quiet --help" ;;
        resolve) options="$family --help" ;;
        open | message) options="--help" ;;
        *) return ;;
    esac
    case $previous in
        --password-file | --netrc-file | --cacert | --script | --body-file | --html-file | --attach)
            COMPREPLY=($(compgen -f -- "$current"))
            return ;;
        --line-end)
            COMPREPLY=($(compgen -W "crlf lf cr none" -- "$current"))
            return ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$current"))
    elif [[ -n $actions ]] && ((COMP_CWORD == at)); then
        COMPREPLY=($(compgen -W "$actions" -- "$current"))
    else
        COMPREPLY=($(compgen -f -- "$current"))
    fi
}
complete -F _inetcall inetcall
