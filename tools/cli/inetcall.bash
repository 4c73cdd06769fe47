# bash completion of the inetcall command-line client: its commands, each command's actions and
# options, and file names where an option or an action takes a file. 'inetcall --completion'
# writes it from the client's tables.

_inetcall() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
    local commands="ftp mail pop3 telnet resolve ping open message --help --version"
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "$commands" -- "$current"))
        return
    fi
    # The action is the word at $at, counted from the command's name.
    local options actions="" at=0
    case ${COMP_WORDS[1]} in
        ftp)
            options="--user --password-file --netrc-file --passive --active --ascii --long --continue --port
                     --proxy --tls --tls-implicit --cacert --server-name --insecure --ipv4 --ipv6 --receive
                     --timeout --verbose --quiet --help"
            actions="ls pwd mkdir rmdir rm mv get put raw" at=3 ;;
        mail)
            options="--server --port --from --to --cc --bcc --reply-to --header --html-file --to-accepted
                     --subject --body-file --attach --charset --proxy --tls --tls-implicit --cacert
                     --server-name --insecure --ipv4 --ipv6 --user --password-file --netrc-file --timeout
                     --verbose --quiet --help"
            actions="send" at=2 ;;
        pop3)
            options="--user --password-file --netrc-file --port --proxy --tls --tls-implicit --cacert
                     --server-name --insecure --ipv4 --ipv6 --timeout --verbose --field --quiet --help"
            actions="list get headers delete" at=3 ;;
        telnet)
            options="--script --line-end --password-file --netrc-file --timeout --ipv4 --ipv6 --proxy --help" ;;
        resolve)
            options="--ipv4 --ipv6 --help" ;;
        ping)
            options="--timeout --quiet --help" ;;
        open)
            options="--help" ;;
        message)
            options="--help" ;;
        *) return ;;
    esac
    case $previous in
        --password-file | --netrc-file | --cacert | --html-file | --body-file | --attach | --script)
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
