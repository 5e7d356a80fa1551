# Bash completion for tavrik: its options, the outputs that `tavrik -l` lists
# (and paths) after -p, sound files after -o, SoundFonts after -s, PNG files
# after --screenshot, and song files and lists. Installed as share/bash-completion/completions/tavrik; it
# needs nothing of the bash-completion package.

_tavrik_options="-p --port= --monitor --monitor= -l --list -d --delay= -g --gain= -s --soundfont= -o --output= --trace
    --screenshot= --at= --key= --tempo= -r --repeat --repeat= --loop-points --reset= --reset-wait=
    --sysex-wait= --tail= --shuffle --shuffle= --mute= --solo= --transpose= --volume= -q --quiet -v --verbose
    -h --help -V --version --"

# Files whose names end in one of the extensions given (any case), and
# folders, quoted and marked as file names are.
_tavrik_files() {
    local cur=$1 pattern=$2 IFS=$'\n' f had
    compopt -o filenames 2>/dev/null
    COMPREPLY+=($(compgen -d -- "$cur"))
    shopt -q nocasematch
    had=$?
    shopt -s nocasematch
    for f in $(compgen -f -- "$cur"); do
        [[ -d $f || ! $f =~ \.($pattern)$ ]] || COMPREPLY+=("$f")
    done
    ((had == 0)) || shopt -u nocasematch
}

# The ALSA ports and raw MIDI devices that this tavrik lists.
_tavrik_outputs() {
    "$1" -l 2>/dev/null | awk '$1 ~ /^(hw:[0-9,]+|[0-9]+:[0-9]+)$/ { print $1 }'
}

_tavrik() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} option=
    COMPREPLY=()
    # --option=VALUE as one word (bash splits at '=' by COMP_WORDBREAKS).
    if [[ $cur == = ]]; then
        option=$prev
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        cur=${cur#*=}
    elif [[ $prev == -[pdgos] ]]; then
        option=$prev
    fi
    case $option in
        -p | --port)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_tavrik_outputs "${COMP_WORDS[0]}")"$'\n'builtin -- "$cur"))
            if [[ $cur == */* || $cur == .* ]]; then
                compopt -o filenames 2>/dev/null
                COMPREPLY+=($(compgen -f -- "$cur"))
            fi
            return ;;
        --monitor)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_tavrik_outputs "${COMP_WORDS[0]}")"$'\n'- -- "$cur"))
            if [[ $cur == */* || $cur == .* ]]; then
                compopt -o filenames 2>/dev/null
                COMPREPLY+=($(compgen -f -- "$cur"))
            fi
            return ;;
        -o | --output) _tavrik_files "$cur" 'wav|flac|ogg'; return ;;
        -s | --soundfont) _tavrik_files "$cur" 'sf2|sf3'; return ;;
        --screenshot) _tavrik_files "$cur" 'png'; return ;;
        --reset) COMPREPLY=($(compgen -W "gm gs xg none" -- "$cur")); return ;;
        -d | --delay | -g | --gain | --at | --shuffle | --key | --tempo | --repeat | --reset-wait | --sysex-wait | --tail \
            | --mute | --solo | --transpose | --volume)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_tavrik_options" -- "$cur"))
        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    _tavrik_files "$cur" 'mid|midi|smf|kar|rmi|m3u'
}
complete -F _tavrik tavrik
