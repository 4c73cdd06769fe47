# bash completion of the inetcall command-line client: its commands, each command's actions and
# options, and file names where an option or an action takes a file. 'inetcall --completion'
# writes it from the client's tables.

_inetcall() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local commands="ftp mail pop3 telnet resolve ping open message --help --version"
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "$commands" -- "$current"))
        return
    fi
    # The command's options, those that take a value and those whose value is a file or a
    # folder; its actions, and which argument names the action (0: the first).
    local options valued files folders actions="" at=0
    case ${COMP_WORDS[1]} in
        ftp)
            options="--user --password-file --netrc-file --passive --active --ascii --long --continue --port
                     --proxy --tls --tls-implicit --cacert --server-name --insecure --ipv4 --ipv6 --receive
                     --timeout --verbose --quiet --help"
            valued="--user --password-file --netrc-file --port --proxy --cacert --server-name --timeout"
            files="--password-file --netrc-file --cacert"
            folders=""
            actions="ls pwd mkdir rmdir rm mv get put raw" at=1
            ;;
        mail)
            options="--server --port --from --to --cc --bcc --reply-to --header --html-file --to-accepted
                     --subject --body-file --attach --charset --proxy --tls --tls-implicit --cacert
                     --server-name --insecure --ipv4 --ipv6 --user --password-file --netrc-file --timeout
                     --verbose --quiet --help"
            valued="--server --port --from --to --cc --bcc --reply-to --header --html-file --subject
                    --body-file --attach --charset --proxy --cacert --server-name --user --password-file
                    --netrc-file --timeout"
            files="--html-file --body-file --attach --cacert --password-file --netrc-file"
            folders=""
            actions="send" at=0
            ;;
        pop3)
            options="--user --password-file --netrc-file --port --proxy --tls --tls-implicit --cacert
                     --server-name --insecure --ipv4 --ipv6 --timeout --verbose --field --text
                     --save-attachments --force --quiet --help"
            valued="--user --password-file --netrc-file --port --proxy --cacert --server-name --timeout
                    --field --save-attachments"
            files="--password-file --netrc-file --cacert"
            folders="--save-attachments"
            actions="list get headers delete" at=1
            ;;
        telnet)
            options="--script --line-end --password-file --netrc-file --timeout --ipv4 --ipv6 --proxy --help"
            valued="--script --line-end --password-file --netrc-file --timeout --proxy"
            files="--script --password-file --netrc-file"
            folders=""
            ;;
        resolve)
            options="--ipv4 --ipv6 --help"
            valued=""
            files=""
            folders=""
            ;;
        ping)
            options="--timeout --quiet --help"
            valued="--timeout"
            files=""
            folders=""
            ;;
        open)
            options="--help"
            valued=""
            files=""
            folders=""
            ;;
        message)
            options="--help"
            valued=""
            files=""
            folders=""
            ;;
        *) return ;;
    esac
    # The words before this one: the arguments are counted, each option's value is skipped ("--port
    # 21", or "--port = 21" as bash splits --port=21), and after "--" every word is an argument.
    local i=2 value argument=0 option="" ended=""
    while ((i < COMP_CWORD)); do
        if [[ -z $ended && ${COMP_WORDS[i]} == -[!0-9]* ]]; then
            [[ ${COMP_WORDS[i]} == -- ]] && ended=1
            if [[ " $valued " == *[[:space:]]"${COMP_WORDS[i]}"[[:space:]]* ]]; then
                value=$((i + 1))
                [[ ${COMP_WORDS[value]} == = ]] && ((value < COMP_CWORD)) && ((++value))
                ((value == COMP_CWORD)) && option=${COMP_WORDS[i]}
                i=$value
            fi
        else
            ((++argument))
        fi
        ((++i))
    done
    # This word is an option's value: a file, a folder, one of its values, or nothing to offer.
    if [[ -n $option ]]; then
        [[ $current == = ]] && current=""
        if [[ " $files " == *[[:space:]]"$option"[[:space:]]* ]]; then
            COMPREPLY=($(compgen -f -- "$current"))
            return
        fi
        if [[ " $folders " == *[[:space:]]"$option"[[:space:]]* ]]; then
            COMPREPLY=($(compgen -d -- "$current"))
            return
        fi
        case ${COMP_WORDS[1]}$option in
            telnet--line-end) COMPREPLY=($(compgen -W "crlf lf cr none" -- "$current")) ;;
        esac
        return
    fi
    if [[ -z $ended && $current == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$current"))
    elif [[ -n $actions ]] && ((argument == at)); then
        COMPREPLY=($(compgen -W "$actions" -- "$current"))
    else
        COMPREPLY=($(compgen -f -- "$current"))
    fi
}
complete -F _inetcall inetcall
