# Sourced by the scripts that change the system (packages, apt sources).
#
# as_root COMMAND...   runs COMMAND directly when the script runs as root, else through sudo;
#                      without sudo (or when sudo refuses), says which command to run as root
#                      and stops the script.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
        return
    fi
    if command -v sudo >/dev/null 2>&1; then
        echo "Needs root, running through sudo: $*" >&2
        if sudo "$@"; then
            return
        fi
    fi
    echo "This step needs root. Run this as root, then run the script again:" >&2
    echo "    $*" >&2
    exit 1
}
