#!/usr/bin/env bash
# The outside-paths check over the checkout passes, and over a folder whose
# code names a file that no package of tools/install-deps holds, it fails
# and names that file.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/outside_paths.sh" || { echo "FAIL: a path of the checkout is accounted for by nothing"; exit 1; }
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/tests"
cat > "$fixture/tests/reads.cpp" <<'CODE'
const char* font = "/usr/share/consolefonts/Lat15-VGA8.psf.gz";
const char* under_prefix = prefix + "/bin/tavrik";
const char* found = "/usr/share/unifont/unifont.hex";
CODE
out=$(bash "$here/outside_paths.sh" "$fixture")
rc=$?
echo "$out"
[ $rc -eq 1 ] || { echo "FAIL: the check passed a path that nothing installs"; exit 1; }
grep -q '^/usr/share/consolefonts/Lat15-VGA8.psf.gz .*NOTHING' <<<"$out" || { echo "FAIL: the missing font is not named"; exit 1; }
grep -q '^/usr/share/unifont/unifont.hex .*unifont (tools/install-deps)' <<<"$out" || { echo "FAIL: Unifont's package is not named"; exit 1; }
! grep -q '/bin/tavrik' <<<"$out" || { echo "FAIL: a path under a prefix was taken as the machine's"; exit 1; }
echo "ok"
