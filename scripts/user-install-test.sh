#!/usr/bin/env bash
# Runs the Linux install as an unprivileged user with a fresh, temporary home, and checks that
# the five bundles arrive in that user's ~/.vst3, written by that user. Uses the existing build
# in build/ and builds nothing (scripts/test.sh runs it after the build and the tests).
#
# Then the Windows dependency step as that user, on a machine whose deb-src entries are in
# place (as root, the test puts them there first, as the libs step would): it must neither ask
# for root nor change /etc/apt, and when build-win/deps already holds the built libraries the
# libs step must stop there. With the entries missing (a temporary apt configuration that
# lists none; /etc/apt is left as it is) the step must ask for root. Requests for root and
# runs of apt-get are caught by stand-ins for sudo and apt-get on the PATH, which refuse.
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

# The Windows dependency step. Stand-ins for sudo and apt-get record each call and refuse it.
shims="$home/shims"
requests="$home/root-requests.log"
mkdir -p "$shims"
for tool in sudo apt-get; do
    printf '#!/bin/sh\necho "%s $*" >> "%s"\nexit 1\n' "$tool" "$requests" > "$shims/$tool"
    chmod 755 "$shims/$tool"
done
touch "$requests"
[ -z "$user" ] || chown "$user:" "$requests"

# Runs a command with the stand-ins first on the PATH, as the test user ("user") or as the one
# running the test ("self"); its output goes to $home/deps.log.
deps_step() {
    local who="$1"
    shift
    local as=()
    [ "$who" = user ] && as=("${run[@]}")
    : > "$requests"
    "${as[@]}" env HOME="$home" PATH="$shims:$PATH" "$@" > "$home/deps.log" 2>&1
}

apt_state() {
    find /etc/apt -printf '%p %y %m %U %s %T@\n' | sort
}

deps_failed() {
    echo "user install: $1" >&2
    sed 's/^/    /' "$home/deps.log" "$requests" >&2
    exit 1
}

# As root, the machine is prepared as the libs step would prepare it (once; nothing when the
# entries are there).
if [ -n "$user" ]; then
    bash scripts/windows-deps.sh sources
fi
before="$(apt_state)"

# The entries are there: checking them needs no root, as root or as the user.
for who in self user; do
    if [ "$who" = user ] && [ -z "$user" ]; then
        continue
    fi
    deps_step "$who" bash scripts/windows-deps.sh sources ||
        deps_failed "the Windows dependency step ($who) failed with the deb-src entries in place"
    [ ! -s "$requests" ] ||
        deps_failed "the Windows dependency step ($who) asked for root with the deb-src entries in place"
done

# The libraries already built: the libs step stops at its stamp, as the user.
stamp=build-win/deps/.vesperine-stamp
if [ -f "$stamp" ]; then
    stamp_time="$(stat -c %Y "$stamp")"
    deps_step user bash scripts/windows-deps.sh libs "$PWD/build-win/deps" ||
        deps_failed "the Windows libs step failed as the user with the libraries built (a stale $stamp? run scripts/windows-build.sh)"
    [ ! -s "$requests" ] || deps_failed "the Windows libs step asked for root with the libraries built"
    [ "$(stat -c %Y "$stamp")" = "$stamp_time" ] || deps_failed "the Windows libs step rebuilt the libraries"
    echo "user install: the Windows libs step stopped at $stamp without root"
else
    echo "user install: $stamp is missing (no Windows build yet), the libs step is not tried"
fi

[ "$(apt_state)" = "$before" ] ||
    deps_failed "the Windows dependency step changed /etc/apt with the deb-src entries in place"

# The entries missing: a temporary apt configuration with the machine's binary entries only.
sim="$home/apt"
mkdir -p "$sim/sources.list.d"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    [ "$(basename "$f")" = vesperine-deb-src.sources ] && continue
    sed 's/^Types:.*/Types: deb/' "$f" > "$sim/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list > "$sim/sources.list" || true
fi
cat > "$sim/apt.conf" <<EOF
Dir::Etc::sourcelist "$sim/sources.list";
Dir::Etc::sourceparts "$sim/sources.list.d";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
EOF
chmod -R a+rX "$sim"
sim_state="$(find "$sim" -printf '%p %s %T@\n' | sort)"

# As the user the step asks once for root, for one command that does the whole step.
who=self
[ -z "$user" ] || who=user
if deps_step "$who" env APT_CONFIG="$sim/apt.conf" bash scripts/windows-deps.sh sources; then
    deps_failed "the Windows dependency step succeeded without deb-src entries"
fi
root_command=(bash "$PWD/scripts/windows-deps.sh" sources)
[ "$(cat "$requests")" = "sudo ${root_command[*]}" ] ||
    deps_failed "without deb-src entries, the Windows dependency step did not ask sudo once for the whole step"
grep -qxF "    ${root_command[*]}" "$home/deps.log" ||
    deps_failed "without deb-src entries, the Windows dependency step did not say which command to run as root"
[ "$(find "$sim" -printf '%p %s %T@\n' | sort)" = "$sim_state" ] ||
    deps_failed "without root, the Windows dependency step changed the temporary apt configuration"

# That command, run as root, adds the entries and updates apt's lists (the stand-in refuses the
# update, so the command fails after adding them).
if [ -n "$user" ]; then
    if deps_step self env APT_CONFIG="$sim/apt.conf" "${root_command[@]}"; then
        deps_failed "the root command of the Windows dependency step succeeded with apt-get refused"
    fi
    grep -qx "Types: deb-src" "$sim/sources.list.d/vesperine-deb-src.sources" ||
        deps_failed "the root command of the Windows dependency step added no deb-src entries"
    [ "$(cat "$requests")" = "apt-get update -qq" ] ||
        deps_failed "the root command of the Windows dependency step did not update apt's lists, or asked for more"
fi
[ "$(apt_state)" = "$before" ] || deps_failed "the Windows dependency step changed /etc/apt"

echo "user install: the Windows dependency step needs no root with the deb-src entries in place, and asks for it once without them"
