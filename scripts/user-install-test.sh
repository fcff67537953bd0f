#!/usr/bin/env bash
# Runs the Linux install as an unprivileged user with a fresh, temporary home, and checks that
# the five bundles arrive in that user's ~/.vst3, written by that user. Uses the existing build
# in build/ and builds nothing (scripts/test.sh runs it after the build and the tests).
#
# As root (CI) it makes a system user for the purpose; as any other user it installs as that
# user, with HOME pointed at the temporary home.
set -euo pipefail
cd "$(dirname "$0")/.."

products=(ostrel brimvale tessiel quillon morvath)
home="$(mktemp -d)"
restore=()
cleanup() {
    local d
    for d in "${restore[@]}"; do
        chmod o-x "$d"
    done
    rm -rf "$home"
    # The install step's record, written by the test user: left to the next install to write anew.
    if [ -n "${user:-}" ]; then
        rm -f build/install_manifest.txt
    fi
}
trap cleanup EXIT

run=()
user=""
if [ "$(id -u)" -eq 0 ]; then
    user=vesperine-install-test
    id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    chown "$user:" "$home"
    run=(runuser -u "$user" --)

    # The user must reach the build tree: folders above it that others cannot pass through are
    # opened for passing (not listing) for the test's duration.
    d="$PWD"
    while :; do
        if ! runuser -u "$user" -- test -x "$d"; then
            chmod o+x "$d"
            restore+=("$d")
        fi
        [ "$d" = / ] && break
        d="$(dirname "$d")"
    done

    # The install step records what it installed in build/; the user must be able to write it.
    rm -f build/install_manifest.txt
    install -o "$user" -m 644 /dev/null build/install_manifest.txt
fi

"${run[@]}" env -u VESPERINE_VST3_INSTALL_DIR HOME="$home" cmake --install build > "$home/install.log" || {
    cat "$home/install.log" >&2
    echo "user install: cmake --install failed" >&2
    exit 1
}

owner="$(stat -c %U "$home")"
failed=0
for p in "${products[@]}"; do
    module="$home/.vst3/$p.vst3/Contents/x86_64-linux/$p.so"
    if [ ! -f "$module" ]; then
        echo "user install: $module is missing" >&2
        failed=1
    elif [ "$(stat -c %U "$module")" != "$owner" ]; then
        echo "user install: $module is not owned by $owner" >&2
        failed=1
    fi
done

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "user install: the five bundles are in $owner's ~/.vst3 ($home/.vst3)"
