#!/usr/bin/env bash
# The arm64 Debian root that runs the ARM64 build: Debian's arm64 Wine, executed
# through qemu-user (registered by scripts/setup.sh --arm64). Made once per machine, in
# a cache folder outside any clone, and shared by every clone and build tree;
# each build tree keeps its own Wine prefix, made by this Wine.
#   arm64-root.sh make                make the root unless it is there (a few minutes)
#   arm64-root.sh check               whether ARM64 programs can run here; if not, one line saying why
#   arm64-root.sh run PROGRAM [ARGS]  run a Linux program of the root, in a mount
#                                     namespace of its own where the clone is at its own path
# OSVARDI_ARM64_ROOT names another folder for it.
set -euo pipefail
root_dir=${OSVARDI_ARM64_ROOT:-/var/cache/osvardi/arm64-root}
# Bumped whenever the recipe changes, so that an old root is made anew.
recipe=1
ready_mark=$root_dir/.osvardi-arm64-root-$recipe
clone=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
locales=(en_US.UTF-8 zh_CN.UTF-8 zh_TW.UTF-8 ja_JP.UTF-8 hi_IN.UTF-8 ru_RU.UTF-8)

# The locales of the list that a made root lacks (it was made before they joined the list).
missing_locales() {
    local locale
    for locale in "${locales[@]}"; do
        grep -qx "$locale UTF-8" "$root_dir/etc/locale.gen" 2>/dev/null || echo "$locale"
    done
}

# Added to the root's archive in place, one by one: programs running from the
# root meanwhile keep the locales they have.
add_missing_locales() {
    exec 9>/tmp/osvardi-arm64-root.lock
    flock 9
    local locale
    for locale in $(missing_locales); do
        echo "arm64-root.sh: adding the locale $locale to the arm64 root" >&2
        "${sudo[@]}" chroot "$root_dir" localedef -i "${locale%%.*}" -f UTF-8 "$locale"
        echo "$locale UTF-8" | "${sudo[@]}" tee -a "$root_dir/etc/locale.gen" >/dev/null
    done
}

make_root() {
    if [ -f "$ready_mark" ]; then
        add_missing_locales
        return 0
    fi
    # One maker at a time: another clone's set-up may be making it right now.
    "${sudo[@]}" mkdir -p "$(dirname "$root_dir")"
    exec 9>/tmp/osvardi-arm64-root.lock  # writable without sudo
    flock 9
    [ -f "$ready_mark" ] && return 0
    # The machine's own Debian mirror.
    local mirror
    mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    mirror=${mirror:-http://deb.debian.org/debian}
    local partial=$root_dir.partial
    "${sudo[@]}" rm -rf --one-file-system "$partial"  # never into a mount left behind
    local generate="printf '%s UTF-8\n' ${locales[*]} >\"\$1/etc/locale.gen\"; chroot \"\$1\" locale-gen >/dev/null"
    echo "arm64-root.sh: making the arm64 root in $root_dir (a few minutes)" >&2
    "${sudo[@]}" mmdebstrap --quiet --mode=root --arch=arm64 --variant=apt \
        --include=wine,wine64,libwine,locales --customize-hook="$generate" \
        bookworm "$partial" "$mirror"
    # Whole or not at all: a root cut off half-way is never taken for a made one.
    "${sudo[@]}" rm -rf --one-file-system "$root_dir"
    "${sudo[@]}" mv "$partial" "$root_dir"
    "${sudo[@]}" touch "$ready_mark"
}

# One line and a failure when this machine cannot run ARM64 programs.
check_machine() {
    local binfmt=/proc/sys/fs/binfmt_misc
    [ -e "$binfmt/register" ] || { echo "binfmt_misc is not mounted at $binfmt (scripts/setup.sh --arm64 mounts it)"; return 1; }
    grep -qx enabled "$binfmt/qemu-aarch64" 2>/dev/null \
        || { echo "qemu-aarch64 is not registered with binfmt_misc (scripts/setup.sh --arm64 registers it)"; return 1; }
    grep -q '^flags: .*F' "$binfmt/qemu-aarch64" || { echo "qemu-aarch64 is registered without the F flag"; return 1; }
    [ -f "$ready_mark" ] || { echo "no arm64 root in $root_dir (scripts/setup.sh --arm64 makes it)"; return 1; }
    local missing
    missing=$(missing_locales | tr '\n' ' ')
    [ -z "$missing" ] || { echo "the arm64 root lacks the locales ${missing% } (scripts/setup.sh --arm64 adds them)"; return 1; }
}

# /proc, /dev and the clone bound into the root in a private mount namespace,
# which ends with the program; the environment is the Wine settings and locale only.
run_in_root() {
    local reason
    reason=$(check_machine) || { echo "arm64-root.sh: $reason" >&2; exit 1; }
    local names=(LANG LC_ALL WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES)
    local variables=(HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TMPDIR=/tmp)
    local name
    for name in "${names[@]}" $(compgen -e | grep '^OSVARDI_' || true); do
        [ -z "${!name+set}" ] || variables+=("$name=${!name}")
    done
    # Inside the clone the program starts where it was asked; elsewhere at the root.
    local directory=/
    [[ "$PWD/" != "$clone/"* ]] || directory=$PWD
    # $1 and on: the program; the bindings are made by the shell inside the namespace.
    exec "${sudo[@]}" unshare --mount --propagation private -- /bin/sh -c '
        root=$1 clone=$2 directory=$3; shift 3
        mount --rbind /proc "$root/proc" && mount --rbind /dev "$root/dev" || exit 1
        mkdir -p "$root$clone" && mount --bind "$clone" "$root$clone" || exit 1
        exec chroot "$root" /usr/bin/env -i --chdir="$directory" "$@"' sh "$root_dir" "$clone" "$directory" "${variables[@]}" "$@"
}

case "${1:-}" in
make) make_root ;;
check) check_machine ;;
run) shift; run_in_root "$@" ;;
*) echo "usage: $0 make | check | run PROGRAM [ARGUMENTS...]" >&2; exit 2 ;;
esac
