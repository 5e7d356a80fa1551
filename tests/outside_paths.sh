#!/usr/bin/env bash
# Every absolute path outside the checkout that the code, the tests, the
# benchmarks and the tools name, and where it comes from: a package that
# tools/install-deps installs, the base system every Debian machine has
# (Essential packages), the kernel's file systems, or a search folder that
# may be absent. A path that nothing accounts for fails the check: the suite
# would pass only on a machine that happens to have it.
#
#   bash tests/outside_paths.sh [FOLDER]
#
# looks through FOLDER (the checkout by default) and prints each PATH, what
# provides it, and the first file that names it.
set -uo pipefail
install_deps=$(cd "$(dirname "$0")/.." && pwd)/tools/install-deps
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top" || exit 2

# Folders that are searched and may well be absent, with the reason.
declare -A may_be_absent=(
    [/usr/local/share]="searched: the default of XDG_DATA_DIRS"
)

mapfile -t wanted < <(bash "$install_deps" --list)
declare -A installs=()
for p in "${wanted[@]}"; do installs[$p]=1; done

# The files that may open something: code, scripts and build files, not the
# songs, the fuzz inputs or the documents.
if git rev-parse --git-dir >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files)
else
    mapfile -t files < <(find . -type f -not -path './build*' -not -path './.git/*' | sed 's|^\./||')
fi
sources=()
for f in "${files[@]}"; do
    case $f in
        tests/data/*|tests/fuzz/corpus/*|tests/fuzz/regressions/*|docs/*|*.md|*.mid|*.png|*.gz|*.tsv) continue ;;
        # The check and its fixture; and the new-machine tool, which runs
        # on the machine outside the suite and makes the folders it names.
        tests/outside_paths.sh|tests/outside_paths_test.sh|tools/fresh-machine) continue ;;
    esac
    [ -f "$f" ] && sources+=("$f")
done

# A path starts a string or a word; one glued to something before it (a
# variable, a prefix joined with +) lies under that, not at the root.
roots='bin|boot|dev|etc|lib|lib32|lib64|opt|proc|root|run|sbin|srv|sys|tmp|usr|var'
declare -A first_file=()
while IFS=: read -r file path; do
    path=${path%%[.,;:)]}
    [ -n "${first_file[$path]:-}" ] || first_file[$path]=$file
done < <(grep -oHE "(^|[\"' (=,])/($roots)(/[A-Za-z0-9_.+@%-]+)*" "${sources[@]}" |
    grep -vE ':.*\+ *"' | sed -E "s/:[\"' (=,]?/:/" | sort -u)
status=0
for path in $(printf '%s\n' "${!first_file[@]}" | sort); do
    file=${first_file[$path]}
    # Suffixes joined onto a prefix of the program's own (prefix() + "/bin/tavrik").
    if grep -qE "\+ *\"$path\"" "$file" && ! grep -qE "(^|[^+ ]) *[\"']$path[\"']" "$file"; then continue; fi
    from=""
    case $path in
        /bin|/etc|/lib|/usr|/var) from="the file system's own folders" ;;
        /dev|/dev/*|/proc|/proc/*|/sys|/sys/*) from="the kernel" ;;
        /tmp|/tmp/*|/run|/run/*) from="the machine's temporary files" ;;
    esac
    if [ -z "$from" ] && [ -n "${may_be_absent[$path]:-}" ]; then from=${may_be_absent[$path]}; fi
    if [ -z "$from" ]; then
        # With /bin, /sbin and /lib merged into /usr, dpkg may know a file
        # by either name.
        case $path in
            /usr/bin/*|/usr/sbin/*|/usr/lib/*) alias=${path#/usr} ;;
            /bin/*|/sbin/*|/lib/*) alias=/usr$path ;;
            *) alias=$path ;;
        esac
        owners=$({ dpkg-query -S "$path"; dpkg-query -S "$alias"; } 2>/dev/null |
            sed -n -e "s|: $path\$||p" -e "s|: $alias\$||p" | tr ',' '\n' | sed 's/^ *//; s/:.*//' | sort -u)
        for o in $owners; do
            if [ -n "${installs[$o]:-}" ]; then from="$o (tools/install-deps)"; break; fi
        done
        if [ -z "$from" ]; then
            for o in $owners; do
                if [ "$(dpkg-query -W -f='${Essential}' "$o" 2>/dev/null)" = yes ]; then from="$o (Essential)"; break; fi
            done
        fi
    fi
    if [ -z "$from" ]; then
        from="NOTHING: ${owners:+held by $(echo $owners), which tools/install-deps does not install}${owners:-no package holds it}"
        status=1
    fi
    printf '%-48s %-40s %s\n' "$path" "$from" "$file"
done
exit $status
